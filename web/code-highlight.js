// Colouring fenced code blocks that name a language. The colours come from
// highlight.js, run in a worker (highlight-worker.js) so that no text, however
// it was built, holds up the page. The worker answers with runs of text and
// their kinds, and the page colours its own text by their offsets with the
// browser's custom highlights (CSS.highlights and ::highlight() in
// styles.css): the answer's elements stay exactly what the renderer made, no
// markup from the library reaches the page, and a growing answer's kept
// blocks, its caret and a reader's selection are left alone.
//
// Only what the renderer drew anew is looked at: a finished block is coloured
// once and keeps its colours; the open tail block of a streaming answer is a
// new element at each paint and is asked for again, with its newest text,
// while the colours of its last answered text carry over to the new element
// (offsets into the same leading text stay right). Requests go one at a time;
// one waiting for the worker is dropped once its element has left the page,
// so a burst of paints costs one colouring of the newest text.
//
// The browser reads every coloured run again whenever anything on the page
// changes, so a board of many coloured blocks would make every streamed piece
// dearer. Only the blocks on or near the screen hold their runs; the others
// keep them aside until they come near again (an IntersectionObserver).
//
// Without custom highlights or workers, or when the worker cannot start, the
// blocks stay plain and the rest of the page works as before.

/**
 * How long the worker may take over one block before it is ended and the block
 * stays plain. A 50 KB block of ordinary code takes 100-250 ms on a slow
 * machine; text built to make the grammars backtrack takes seconds. The page
 * never waits for the worker, so the limit bounds only the wasted work. It
 * counts from the request, and a request is sent only once the worker has said
 * that its library is in: loading and compiling the library takes longer than
 * the limit on a busy machine, and counted against the first block it would end
 * every new worker before its first answer.
 */
export const HIGHLIGHT_TIME_LIMIT_MS = 1000;

/**
 * How long a new worker may take to load its library before the page stops
 * asking for colours. Generous: a slow machine loading the page for the first
 * time needs a few seconds; a worker still not ready after this never will be.
 */
const WORKER_LOAD_LIMIT_MS = 30000;

/** How many answered texts are kept for a growing block to take colours from. */
const RECENT_RESULTS = 8;
/** How many texts that hit the time limit are kept, so growing them is not tried again. */
const SLOW_TEXTS = 8;

/** How far above and below the screen a block keeps its colours: one screen each way. */
const COLOUR_MARGIN = '100% 0px';
/**
 * What is watched for nearness: the card around a block. A card's contents
 * are skipped by the browser while it is off the screen (content-visibility),
 * and an element inside skipped contents is not reported reliably.
 */
const NEAR_SCREEN_TARGET = '.card';

/** The code elements the renderer makes for a fence with a language. */
const CODE_SELECTOR = 'pre.code-block > code[class^="language-"]';

/**
 * The page's colour groups, each a name in CSS.highlights with its colour in
 * styles.css, and the highlight.js kinds that take it. Kinds not listed (the
 * containers such as "function" and "params") leave their text uncoloured.
 */
const KINDS_OF_STYLE = {
  'code-keyword': ['keyword', 'selector-tag', 'meta-keyword', 'doctag'],
  'code-string': ['string', 'regexp', 'addition', 'template-tag'],
  'code-comment': ['comment', 'quote'],
  'code-number': ['number', 'literal', 'symbol', 'bullet', 'link'],
  'code-title': ['title', 'section', 'name', 'selector-id', 'selector-class'],
  'code-type': ['type', 'built_in', 'builtin-name', 'class'],
  'code-attr': ['attr', 'attribute', 'variable', 'template-variable', 'selector-attr', 'selector-pseudo'],
  'code-meta': ['meta', 'meta-string', 'deletion'],
};

/** @type {Map<string, string>} highlight.js kind → colour group */
const STYLE_OF_KIND = new Map(
  Object.entries(KINDS_OF_STYLE).flatMap(([style, kinds]) => kinds.map((kind) => /** @type {[string, string]} */ ([kind, style]))),
);

/** @typedef {[string, string]} Token a run of text's kind ("" for none) and the text */
/** @typedef {{style: string, start: number, end: number}} StyleRange a coloured run, by UTF-16 offsets */

/**
 * The coloured runs of a token list, adjacent runs of one colour joined; null
 * when the list is not one (the worker's answer is checked, not trusted).
 * @param {unknown} tokens
 * @returns {StyleRange[] | null}
 */
export function styleRangesOf(tokens) {
  if (!Array.isArray(tokens)) return null;
  /** @type {StyleRange[]} */
  const ranges = [];
  let offset = 0;
  for (const token of tokens) {
    if (!Array.isArray(token) || typeof token[0] !== 'string' || typeof token[1] !== 'string') return null;
    const [kind, text] = token;
    const style = STYLE_OF_KIND.get(kind);
    const end = offset + text.length;
    const last = ranges[ranges.length - 1];
    if (style && last && last.style === style && last.end === offset) last.end = end;
    else if (style && text.length > 0) ranges.push({ style, start: offset, end });
    offset = end;
  }
  return ranges;
}

/**
 * The language a code element's class names ("language-python"), lower case.
 * @param {Element} code
 */
export function languageOf(code) {
  const name = [...code.classList].find((c) => c.startsWith('language-'));
  return name ? name.slice('language-'.length).toLowerCase() : '';
}

/**
 * An answered or abandoned text, for the texts that grow from it.
 * @typedef {object} TextOutcome
 * @property {string} language
 * @property {string} text
 * @property {StyleRange[]} [ranges] its colours, when it was answered
 */

/**
 * The newest outcome whose text the given text starts with, in that language.
 * @param {TextOutcome[]} outcomes newest first
 * @param {string} language
 * @param {string} text
 */
export function outcomeGrownFrom(outcomes, language, text) {
  return outcomes.find((o) => o.language === language && text.startsWith(o.text));
}

/**
 * Keeps an outcome first in its list, dropping the oldest beyond the bound.
 * @param {TextOutcome[]} outcomes
 * @param {TextOutcome} outcome
 * @param {number} bound
 */
function remember(outcomes, outcome, bound) {
  outcomes.unshift(outcome);
  if (outcomes.length > bound) outcomes.length = bound;
}

// ---- The page's highlighter ------------------------------------------------

/**
 * A request in the worker.
 * @typedef {object} Job
 * @property {number} id
 * @property {HTMLElement} code
 * @property {string} language
 * @property {string} text
 * @property {ReturnType<typeof setTimeout>} timer
 */

/** What the highlighter holds; one per page. */
const highlighter = {
  /** switched off by the page address (a debugging aid) */
  enabled: true,
  /** the worker could not start or failed: every block stays plain from now on */
  broken: false,
  /** @type {Worker | null} */
  worker: null,
  /** whether the worker has said that its library is in */
  workerReady: false,
  /** @type {ReturnType<typeof setTimeout> | undefined} ends a worker that does not get ready */
  loadTimer: undefined,
  /** @type {Job | null} the request in the worker */
  busy: null,
  /** @type {Map<HTMLElement, {language: string, text: string}>} elements waiting, in order of asking */
  waiting: new Map(),
  /** @type {WeakSet<Element>} elements already seen: coloured, waiting or left plain */
  seen: new WeakSet(),
  /** @type {Map<HTMLElement, StyleRange[]>} the colours known for each element on the page */
  colours: new Map(),
  /** @type {Map<HTMLElement, Array<[Highlight, StaticRange]>>} the colours painted into each element */
  painted: new Map(),
  /** @type {IntersectionObserver | null} tells which watched elements are near the screen */
  nearScreen: null,
  /**
   * The coloured elements inside each watched element, and whether it was last
   * seen near the screen (null until the observer has said).
   * @type {Map<Element, {codes: Set<HTMLElement>, near: boolean | null}>}
   */
  watched: new Map(),
  /** @type {TextOutcome[]} newest first */
  answered: [],
  /** @type {TextOutcome[]} texts that hit the time limit, newest first */
  slow: [],
  nextId: 1,
  /** whether afterDrawing is due */
  afterDrawingAsked: false,
};

/** @param {boolean} on */
export function setHighlighting(on) {
  highlighter.enabled = on;
}

/** How many code blocks wait for their colours (for the benchmark and tests). */
export function pendingHighlights() {
  return highlighter.waiting.size + (highlighter.busy ? 1 : 0);
}

function highlightsSupported() {
  return typeof CSS !== 'undefined' && 'highlights' in CSS && typeof Highlight === 'function' && typeof StaticRange === 'function';
}

/**
 * Takes away the colours of an element.
 * @param {HTMLElement} code
 */
function unpaint(code) {
  for (const [highlight, range] of highlighter.painted.get(code) ?? []) highlight.delete(range);
  highlighter.painted.delete(code);
}

/** Forgets the colours of elements that have left the page. */
function sweepDetached() {
  for (const code of [...highlighter.colours.keys()]) {
    if (code.isConnected) continue;
    unpaint(code);
    highlighter.colours.delete(code);
  }
  for (const [target, { codes }] of [...highlighter.watched]) {
    for (const code of codes) if (!code.isConnected) codes.delete(code);
    if (codes.size > 0 && target.isConnected) continue;
    highlighter.watched.delete(target);
    highlighter.nearScreen?.unobserve(target);
  }
}

/** @param {IntersectionObserverEntry[]} entries */
function onNearScreen(entries) {
  for (const entry of entries) {
    const watched = highlighter.watched.get(entry.target);
    if (!watched) continue;
    watched.near = entry.isIntersecting;
    for (const code of watched.codes) {
      const ranges = highlighter.colours.get(code);
      if (!ranges) continue;
      if (!entry.isIntersecting) unpaint(code);
      else if (!highlighter.painted.has(code)) paint(code, ranges);
    }
  }
}

/**
 * Watches the element around a coloured block for nearness to the screen.
 * @param {HTMLElement} code
 * @returns {boolean} false when that element is known to be far from the screen
 */
function watchNearness(code) {
  if (!highlighter.nearScreen && typeof IntersectionObserver === 'function') {
    highlighter.nearScreen = new IntersectionObserver(onNearScreen, { rootMargin: COLOUR_MARGIN });
  }
  if (!highlighter.nearScreen) return true;
  const target = code.closest(NEAR_SCREEN_TARGET) ?? code;
  const watched = highlighter.watched.get(target);
  if (watched) {
    watched.codes.add(code);
    return watched.near !== false;
  }
  highlighter.watched.set(target, { codes: new Set([code]), near: null });
  highlighter.nearScreen.observe(target);
  return true;
}

/**
 * Gives an element its colours: painted at once unless it is known to be far
 * from the screen (what was just drawn is most likely on the screen, and a
 * growing block must not flash plain); the observer takes them away and gives
 * them back as the element moves.
 * @param {HTMLElement} code
 * @param {StyleRange[]} ranges
 */
function colour(code, ranges) {
  highlighter.colours.set(code, ranges);
  if (watchNearness(code)) paint(code, ranges);
  else unpaint(code);
}

/**
 * Colours an element's text; runs past its end are left out.
 * @param {HTMLElement} code
 * @param {StyleRange[]} ranges
 */
function paint(code, ranges) {
  unpaint(code);
  const text = code.firstChild;
  // The renderer puts a code block's text in one text node.
  if (!(text instanceof Text) || code.childNodes.length !== 1) return;
  /** @type {Array<[Highlight, StaticRange]>} */
  const painted = [];
  for (const { style, start, end } of ranges) {
    if (end > text.length) break;
    let highlight = CSS.highlights.get(style);
    if (!highlight) {
      highlight = new Highlight();
      CSS.highlights.set(style, highlight);
    }
    const range = new StaticRange({ startContainer: text, startOffset: start, endContainer: text, endOffset: end });
    highlight.add(range);
    painted.push([highlight, range]);
  }
  highlighter.painted.set(code, painted);
}

/** Ends the worker, if any, and the request in it. */
function endWorker() {
  if (highlighter.busy) clearTimeout(highlighter.busy.timer);
  clearTimeout(highlighter.loadTimer);
  highlighter.busy = null;
  highlighter.worker?.terminate();
  highlighter.worker = null;
  highlighter.workerReady = false;
}

/**
 * The worker could not load or broke: the blocks stay plain from now on.
 * @param {string} why
 */
function giveUp(why) {
  endWorker();
  highlighter.broken = true;
  highlighter.waiting.clear();
  performance.mark('code-highlight-unavailable', { detail: why });
}

/** @param {MessageEvent} event */
function onAnswer(event) {
  const data = event.data ?? {};
  if (data.ready === true) {
    if (event.target !== highlighter.worker) return;
    clearTimeout(highlighter.loadTimer);
    highlighter.workerReady = true;
    sendNext();
    return;
  }
  const job = highlighter.busy;
  if (!job || data.id !== job.id) return;
  clearTimeout(job.timer);
  highlighter.busy = null;
  const ranges = styleRangesOf(data.tokens);
  if (ranges) {
    remember(highlighter.answered, { language: job.language, text: job.text, ranges }, RECENT_RESULTS);
    if (job.code.isConnected) colour(job.code, ranges);
    // A block that grew while this was in the worker takes these colours until
    // its own come.
    for (const [code, wanted] of highlighter.waiting)
      if (wanted.language === job.language && wanted.text.startsWith(job.text) && code.isConnected) colour(code, ranges);
  }
  sendNext();
}

function onTimeLimit() {
  const job = highlighter.busy;
  if (!job) return;
  endWorker();
  remember(highlighter.slow, { language: job.language, text: job.text }, SLOW_TEXTS);
  performance.mark('code-highlight-timeout', { detail: { language: job.language, length: job.text.length } });
  sendNext();
}

/** @returns {Worker | null} */
function workerOrNull() {
  if (highlighter.worker) return highlighter.worker;
  try {
    const worker = new Worker('highlight-worker.js');
    worker.addEventListener('message', onAnswer);
    worker.addEventListener('messageerror', () => giveUp('messageerror'));
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      giveUp('error');
    });
    highlighter.worker = worker;
    highlighter.loadTimer = setTimeout(() => giveUp('load time'), WORKER_LOAD_LIMIT_MS);
    return worker;
  } catch {
    giveUp('no worker');
    return null;
  }
}

/**
 * Sends the oldest waiting element still on the page to the worker, once the
 * worker is ready and free.
 */
function sendNext() {
  if (highlighter.busy || highlighter.broken || highlighter.waiting.size === 0) return;
  const worker = workerOrNull();
  // Not ready yet: its "ready" message sends the first request.
  if (!worker || !highlighter.workerReady) return;
  for (const [code, wanted] of highlighter.waiting) {
    highlighter.waiting.delete(code);
    if (!code.isConnected) continue;
    const id = highlighter.nextId++;
    highlighter.busy = { id, code, ...wanted, timer: setTimeout(onTimeLimit, HIGHLIGHT_TIME_LIMIT_MS) };
    worker.postMessage({ id, language: wanted.language, text: wanted.text });
    return;
  }
}

/**
 * Asks for the code blocks in the given elements that the highlighter has not
 * seen to be coloured.
 * @param {Iterable<Element>} elements elements the renderer has just drawn
 */
export function highlightCodeIn(elements) {
  if (!highlighter.enabled || highlighter.broken || !highlightsSupported()) return;
  for (const element of elements) {
    const codes = element.matches(CODE_SELECTOR) ? [element] : element.querySelectorAll(CODE_SELECTOR);
    for (const code of codes) considerCode(/** @type {HTMLElement} */ (code));
  }
  if (highlighter.afterDrawingAsked) return;
  highlighter.afterDrawingAsked = true;
  queueMicrotask(afterDrawing);
}

/**
 * Runs once the drawing that asked is done: a new card's body is painted before
 * the card is put on the page, so only then does "not on the page" mean "replaced".
 */
function afterDrawing() {
  highlighter.afterDrawingAsked = false;
  sweepDetached();
  sendNext();
}

/** @param {HTMLElement} code */
function considerCode(code) {
  if (highlighter.seen.has(code)) return;
  highlighter.seen.add(code);
  const language = languageOf(code);
  const text = code.textContent ?? '';
  if (language === '' || text === '') return;
  // Growing a text that was too slow makes it slower still: it stays plain.
  if (outcomeGrownFrom(highlighter.slow, language, text)) return;
  const earlier = outcomeGrownFrom(highlighter.answered, language, text);
  if (earlier?.ranges) colour(code, earlier.ranges);
  if (earlier?.text === text) return;
  highlighter.waiting.set(code, { language, text });
}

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
// once and keeps its colours. The open code block of a streaming answer keeps
// its element and its text, which grows at the end (answer-view.js);
// it is asked for again with its newest text, and its colours so far stay where
// they are (offsets into the same leading text stay right). The worker carries
// on from where it stopped and answers only the runs from that point, and only
// the runs that changed are painted again, so the script's work per piece
// does not grow with the block. The new colours of a streaming answer's blocks
// are painted with its next piece's drawing (or after HELD_COLOURS_MS), not in
// a frame of their own.
// Once the block stops growing it is coloured whole once more, so it ends with
// exactly the colours a fresh page gives it. Requests go one at a time, the
// newest block first; one waiting for the worker is dropped once its element
// has left the page, so a burst of paints costs one colouring of the newest
// text.
//
// A block that runs past the time limit shows no colours at all (never those of
// an earlier, shorter text), as a fresh page would show it. After
// TIMEOUTS_BEFORE_GIVING_UP of them within one answer, the rest of that answer
// stays plain: each time-out costs a worker and a second of a core.
//
// The browser reads every coloured run again whenever anything on the page
// changes, so a board of many coloured blocks would make every streamed piece
// dearer. Only the blocks on or near the screen hold their runs; the others
// keep them aside until they come near again (an IntersectionObserver). A long
// block holds its lines in parts (code-parts.js), and of those only the parts on
// the screen hold their runs. A long block that grows below the screen is not
// sent to the worker at each piece: its new lines are coloured once a part
// holding some of them is on the screen (at once when a piece adds lines to the
// part on the screen as well as below it), and the whole block once it stops
// growing. The parts it adds there
// are not watched until the page scrolls, changes size or changes its text
// size, or the block stops growing: each element newly watched costs the page
// a frame.
//
// Without custom highlights or workers, or when the worker cannot start, the
// blocks stay plain and the rest of the page works as before.

import { CODE_PART_CLASS, extendsText } from './code-parts.js';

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

/**
 * Time-outs within one answer after which its other blocks stay plain. One slow
 * block may be an odd one; a second says that the answer is made of them (a
 * push of ten slow fences once cost ten workers and 14 CPU seconds).
 */
export const TIMEOUTS_BEFORE_GIVING_UP = 2;

/** The element that makes one answer, for counting its time-outs. */
const ANSWER_SELECTOR = '.answer';

/**
 * How long the colours of a streaming answer's newest text may wait for the
 * answer's next piece. They are painted with that piece's drawing: a change of
 * colours is a frame of its own, in which the browser paints every coloured
 * line on the screen again, so painting them as they come cost each piece a
 * second frame. A stream at the pace docs/api.md recommends (ten pieces a
 * second) brings its next piece within this; a slower one, or a pause, has
 * its colours painted when this runs out.
 */
export const HELD_COLOURS_MS = 150;

/** How many answered texts are kept for a growing block to take colours from. */
const RECENT_RESULTS = 8;
/** How many texts that hit the time limit are kept, so growing them is not tried again. */
const SLOW_TEXTS = 8;

/** How far above and below the screen a block keeps its colours: one screen each way. */
const COLOUR_MARGIN = '100% 0px';
/**
 * How far above and below the screen a part of a long block keeps its colours.
 * The browser paints every coloured line near the screen again at each change
 * of the page (a streamed piece, the caret), where plain text is left as it
 * was painted: so a long block holds the colours of the lines shown, and a part
 * coming into view takes them in the frame after.
 */
const PART_COLOUR_MARGIN = '0px';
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
  Object.entries(KINDS_OF_STYLE).flatMap(([style, kinds]) =>
    kinds.map((kind) => /** @type {[string, string]} */ ([kind, style])),
  ),
);

/** @typedef {[string, string]} Token a run of text's kind ("" for none) and the text */
/** @typedef {{style: string, start: number, end: number}} StyleRange a coloured run, by UTF-16 offsets */
/** @typedef {{style: string, start: number, end: number, highlight: Highlight, range: StaticRange}} PaintedRange */

/**
 * The coloured runs of a token list, adjacent runs of one colour joined; null
 * when the list is not one (the worker's answer is checked, not trusted).
 * @param {unknown} tokens
 * @param {number} [from] the offset of the first token's text
 * @returns {StyleRange[] | null}
 */
export function styleRangesOf(tokens, from = 0) {
  if (!Array.isArray(tokens)) return null;
  /** @type {StyleRange[]} */
  const ranges = [];
  let offset = from;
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
  return outcomes.find((o) => o.language === language && extendsText(text, o.text));
}

/**
 * The runs of a text whose runs from `from` on are `tail`: the runs before
 * `from` are taken from `earlier` (cut at `from`), and a run that `from` split
 * is joined again, so the result is what the whole text's tokens would give.
 * @param {StyleRange[]} earlier
 * @param {number} from
 * @param {StyleRange[]} tail
 * @returns {StyleRange[]}
 */
export function rangesContinued(earlier, from, tail) {
  /** @type {StyleRange[]} */
  const ranges = [];
  for (const r of earlier) {
    if (r.start >= from) break;
    ranges.push(r.end <= from ? r : { ...r, end: from });
  }
  const last = ranges[ranges.length - 1];
  const [first, ...rest] = tail;
  if (last && first && last.end === first.start && last.style === first.style) {
    ranges[ranges.length - 1] = { ...last, end: first.end };
    return ranges.concat(rest);
  }
  return ranges.concat(tail);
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
 * What a block waits for: the colours of its text, whole or carried on from
 * those it has; `growing` for a block of a streaming answer, whose colours
 * wait for the answer's next drawing (HELD_COLOURS_MS).
 * @typedef {{language: string, text: string, whole: boolean, growing: boolean}} Wanted
 */

/**
 * A request in the worker.
 * @typedef {object} Job
 * @property {number} id
 * @property {HTMLElement} code
 * @property {string} language
 * @property {string} text
 * @property {boolean} whole
 * @property {boolean} growing
 * @property {number} have how much of the text the element's colours already cover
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
  /** @type {Map<HTMLElement, Wanted>} elements waiting, in order of asking */
  waiting: new Map(),
  /** @type {Map<HTMLElement, {text: string, ranges: StyleRange[]}>} colours of streaming answers' blocks waiting for the answer's next drawing */
  held: new Map(),
  /** @type {ReturnType<typeof setTimeout> | undefined} paints the held colours when no drawing came */
  heldTimer: undefined,
  /** @type {WeakSet<Element>} elements already seen: coloured, waiting or left plain */
  seen: new WeakSet(),
  /** @type {Map<HTMLElement, {text: string, ranges: StyleRange[]}>} the colours known for each element on the page, and the text they are for */
  colours: new Map(),
  /**
   * The colours painted into each element, in order, by the element that holds
   * their text: the code element itself, or each part of a long block.
   * @type {Map<HTMLElement, Map<Element, PaintedRange[]>>}
   */
  painted: new Map(),
  /**
   * The parts of long blocks, with their code element, whether each was last
   * seen near the screen (null until the observer has said), whether it is
   * known to be below the screen, and whether the observer watches it.
   * @type {Map<Element, {code: HTMLElement, near: boolean | null, below: boolean, watchedPart: boolean}>}
   */
  parts: new Map(),
  /** @type {WeakSet<HTMLElement>} growing blocks whose new text waits for their end to come on the screen */
  deferred: new WeakSet(),
  /** @type {WeakMap<Element, number>} time-outs so far in each answer */
  timeouts: new WeakMap(),
  /** @type {WeakMap<HTMLElement, number>} the worker's name for each block it may carry on */
  blockIds: new WeakMap(),
  nextBlockId: 1,
  /** @type {IntersectionObserver | null} tells which watched elements are near the screen */
  nearScreen: null,
  /** @type {IntersectionObserver | null} tells which parts of long blocks are on the screen */
  partsOnScreen: null,
  /** whether parts left unwatched below the screen wait for the page to scroll or change size */
  waitingForMove: false,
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
  return highlighter.waiting.size + (highlighter.busy ? 1 : 0) + highlighter.held.size;
}

function highlightsSupported() {
  return (
    typeof CSS !== 'undefined' &&
    'highlights' in CSS &&
    typeof Highlight === 'function' &&
    typeof StaticRange === 'function'
  );
}

/**
 * Takes away the colours of an element.
 * @param {HTMLElement} code
 */
function unpaint(code) {
  for (const painted of highlighter.painted.get(code)?.values() ?? [])
    for (const { highlight, range } of painted) highlight.delete(range);
  highlighter.painted.delete(code);
}

/**
 * Takes away an element's colours and everything known or asked about them.
 * @param {HTMLElement} code
 */
function forget(code) {
  unpaint(code);
  highlighter.colours.delete(code);
  highlighter.waiting.delete(code);
  highlighter.held.delete(code);
}

/**
 * Paints the colours held for the blocks of streaming answers that are still
 * on the page: in a drawing, or when no drawing came in time. The wait starts
 * again with the next colours held.
 */
function paintHeldColours() {
  clearTimeout(highlighter.heldTimer);
  highlighter.heldTimer = undefined;
  const held = [...highlighter.held];
  highlighter.held.clear();
  for (const [code, { text, ranges }] of held) if (code.isConnected) colour(code, text, ranges);
}

/**
 * Keeps the new colours of a streaming answer's block for its next drawing.
 * @param {HTMLElement} code
 * @param {string} text
 * @param {StyleRange[]} ranges
 */
function holdColours(code, text, ranges) {
  highlighter.held.set(code, { text, ranges });
  if (highlighter.heldTimer === undefined) highlighter.heldTimer = setTimeout(paintHeldColours, HELD_COLOURS_MS);
}

/**
 * The answer a block belongs to; the whole page for a block outside one.
 * @param {HTMLElement} code
 */
function answerOf(code) {
  return code.closest(ANSWER_SELECTOR) ?? code.ownerDocument.documentElement;
}

/**
 * Whether the blocks of this element's answer stay plain after its time-outs.
 * @param {HTMLElement} code
 */
function answerGaveUp(code) {
  return (highlighter.timeouts.get(answerOf(code)) ?? 0) >= TIMEOUTS_BEFORE_GIVING_UP;
}

/** Forgets the colours of elements that have left the page. */
function sweepDetached() {
  for (const code of [...highlighter.colours.keys()]) {
    if (code.isConnected) continue;
    unpaint(code);
    highlighter.colours.delete(code);
  }
  for (const code of [...highlighter.held.keys()]) if (!code.isConnected) highlighter.held.delete(code);
  for (const [target, { codes }] of [...highlighter.watched]) {
    for (const code of codes) if (!code.isConnected) codes.delete(code);
    if (codes.size > 0 && target.isConnected) continue;
    highlighter.watched.delete(target);
    highlighter.nearScreen?.unobserve(target);
  }
  for (const part of [...highlighter.parts.keys()]) {
    if (part.isConnected) continue;
    highlighter.parts.delete(part);
    highlighter.partsOnScreen?.unobserve(part);
  }
}

/** @param {IntersectionObserverEntry[]} entries */
function onNearScreen(entries) {
  for (const entry of entries) {
    const part = highlighter.parts.get(entry.target);
    if (part) {
      part.near = entry.isIntersecting;
      part.below = isBelowScreen(entry);
      // After a part below the screen, it is left unwatched, as a new one is
      // (partNear): the browser works out every watched element's place at
      // each frame, and a long block holds dozens of parts.
      const before = entry.target.previousElementSibling;
      const known = highlighter.colours.get(part.code);
      if (part.below && before && highlighter.parts.get(before)?.below) {
        part.watchedPart = false;
        highlighter.partsOnScreen?.unobserve(entry.target);
        watchPartsLeftBelowOnMove();
        // A part that left the screen downwards with the one before it (a jump
        // back up) lets its colours go too: unwatched, nothing else would.
        if (known && highlighter.painted.get(part.code)?.get(entry.target)?.length) paint(part.code, known.ranges);
        continue;
      }
      if (known && highlighter.painted.has(part.code)) paint(part.code, known.ranges);
      // A part of a growing block came on the screen: its newest text is asked
      // for, when that part holds some of it (highlightGrownCode looks).
      if (part.near && highlighter.deferred.has(part.code)) highlightGrownCode(part.code);
      continue;
    }
    const watched = highlighter.watched.get(entry.target);
    if (!watched) continue;
    watched.near = entry.isIntersecting;
    for (const code of watched.codes) {
      const known = highlighter.colours.get(code);
      if (!known) continue;
      if (!entry.isIntersecting) unpaint(code);
      else if (!highlighter.painted.has(code)) paint(code, known.ranges);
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
 * @param {string} text the text the colours are for
 * @param {StyleRange[]} ranges
 */
function colour(code, text, ranges) {
  highlighter.colours.set(code, { text, ranges });
  if (watchNearness(code)) paint(code, ranges);
  else unpaint(code);
}

/**
 * The elements that hold a code element's text, each with its text nodes and
 * where they start in the block's text; null when the element holds anything
 * else. A short block holds its text itself, a long one in parts of
 * CODE_PART_LINES lines (code-parts.js). The renderer gives each one text node,
 * but a parser may cut a long text into several (the HTML standard lets it),
 * so a run may start in one node and end in the next.
 * @param {HTMLElement} code
 * @returns {Array<{element: Element, nodes: Text[], starts: number[], start: number, end: number}> | null}
 */
function textHoldersOf(code) {
  const holders = code.firstElementChild ? [...code.childNodes] : [code];
  let offset = 0;
  const out = [];
  for (const holder of holders) {
    if (!(holder instanceof Element) || (holder !== code && holder.className !== CODE_PART_CLASS)) return null;
    /** @type {Text[]} */
    const nodes = [];
    const starts = [];
    const start = offset;
    for (const node of holder.childNodes) {
      if (!(node instanceof Text)) return null;
      nodes.push(node);
      starts.push(offset);
      offset += node.length;
    }
    out.push({ element: holder, nodes, starts, start, end: offset });
  }
  return out;
}

/**
 * Whether a part of a long block is to hold its colours: the browser reads
 * every coloured run on the page again at each change, so of a long block only
 * the parts on the screen hold theirs, as the board does for whole blocks near
 * it. A part the observer has not yet reported on waits for its report (the
 * frame after): the parts a growing block adds at its end are mostly off the
 * screen, and colouring one for a frame costs two paints of the page.
 * @param {Element} part
 * @param {HTMLElement} code
 */
function partNear(part, code) {
  const known = highlighter.parts.get(part);
  if (known) return known.near === true;
  if (!highlighter.partsOnScreen && typeof IntersectionObserver === 'function') {
    highlighter.partsOnScreen = new IntersectionObserver(onNearScreen, { rootMargin: PART_COLOUR_MARGIN });
  }
  if (!highlighter.partsOnScreen) return true;
  // After a part that is below the screen, a part is below it too. It is
  // watched once the page scrolls or changes size, or its block stops
  // growing (watchPartsLeftBelow): starting to watch an element asks the
  // browser for a frame of its own, and a block growing below the screen
  // adds a part every few pieces.
  const before = part.previousElementSibling;
  if (before && highlighter.parts.get(before)?.below) {
    highlighter.parts.set(part, { code, near: false, below: true, watchedPart: false });
    watchPartsLeftBelowOnMove();
    return false;
  }
  highlighter.parts.set(part, { code, near: null, below: false, watchedPart: true });
  highlighter.partsOnScreen.observe(part);
  return false;
}

/**
 * Whether the observer saw its element wholly below the screen.
 * @param {IntersectionObserverEntry} entry
 */
function isBelowScreen(entry) {
  return !entry.isIntersecting && entry.rootBounds !== null && entry.boundingClientRect.top >= entry.rootBounds.bottom;
}

/**
 * Starts watching the parts left unwatched below the screen: the page calls
 * it when its text changes size, which moves them without a scroll.
 */
export function watchPartsLeftBelow() {
  highlighter.waitingForMove = false;
  for (const [part, state] of highlighter.parts) {
    if (state.watchedPart || !part.isConnected) continue;
    state.watchedPart = true;
    state.below = false;
    state.near = null;
    highlighter.partsOnScreen?.observe(part);
  }
}

/**
 * Watches the parts left below the screen from the page's next scroll or
 * change of size: only those bring them up (a scroll may jump past the parts
 * that are watched, which then tell nothing).
 */
function watchPartsLeftBelowOnMove() {
  if (highlighter.waitingForMove) return;
  highlighter.waitingForMove = true;
  const options = { capture: true, passive: true, once: true };
  document.addEventListener('scroll', watchPartsLeftBelow, options);
  window.addEventListener('resize', watchPartsLeftBelow, options);
}

/**
 * Starts watching the parts of a long block that are not watched yet, in the
 * drawing that made them, so that the observer reports on them with that
 * frame rather than in a frame of its own later. New parts come at the end,
 * and are looked at in order, each after the part before it.
 * @param {HTMLElement} code
 */
function watchParts(code) {
  let first = code.lastElementChild;
  while (first?.previousElementSibling && !highlighter.parts.has(first.previousElementSibling))
    first = first.previousElementSibling;
  for (let part = first; part; part = part.nextElementSibling)
    if (part.className === CODE_PART_CLASS) partNear(part, code);
}

/**
 * Whether none of the parts that hold a long block's text past its colours is
 * known to be on the screen: the part where that text starts, and every part
 * after it. Not only the last part: a piece that fills the part on the screen
 * and starts a new one below it brings new lines to both, and the lines on the
 * screen are to be coloured as they come. Reads the parts' lengths, not the
 * block's text.
 * @param {HTMLElement} code
 */
function newTextOffScreen(code) {
  if (!code.firstElementChild) return false;
  const from = highlighter.colours.get(code)?.text.length ?? 0;
  let start = 0;
  for (let part = /** @type {Element | null} */ (code.firstElementChild); part; part = part.nextElementSibling) {
    const text = part.firstChild;
    const end = start + (text instanceof Text ? text.length : (part.textContent ?? '').length);
    // The last part holds the end of the text even when the colours reach it.
    if ((end > from || !part.nextElementSibling) && highlighter.parts.get(part)?.near === true) return false;
    start = end;
  }
  return true;
}

/**
 * The first index of `ranges` (in order, not overlapping) that ends after `offset`.
 * @param {StyleRange[]} ranges
 * @param {number} offset
 */
function firstEndingAfter(ranges, offset) {
  let lo = 0;
  let hi = ranges.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ranges[mid].end <= offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Colours an element's text; runs past its end are left out, and a run that
 * crosses from one part of a long block into the next is coloured in each.
 * Runs already painted that are still right stay as they are: in each part,
 * only from the first run that differs on are ranges taken away and made, so
 * a growing block costs the runs of its new end, not of its whole text.
 * @param {HTMLElement} code
 * @param {StyleRange[]} ranges
 */
function paint(code, ranges) {
  const holders = textHoldersOf(code);
  if (holders === null || holders[holders.length - 1].end === 0) {
    unpaint(code);
    return;
  }
  const before = highlighter.painted.get(code) ?? new Map();
  /** @type {Map<Element, PaintedRange[]>} */
  const after = new Map();
  for (const { element, nodes, starts, start: from, end: to } of holders) {
    const painted = before.get(element) ?? [];
    before.delete(element);
    if (nodes.length === 0 || (element !== code && !partNear(element, code))) {
      for (const { highlight, range } of painted) highlight.delete(range);
      continue;
    }
    /** @type {StyleRange[]} */
    const wanted = [];
    for (let i = firstEndingAfter(ranges, from); i < ranges.length && ranges[i].start < to; i++) {
      const r = ranges[i];
      if (r.end > to && to === holders[holders.length - 1].end) break;
      wanted.push({ style: r.style, start: Math.max(r.start, from), end: Math.min(r.end, to) });
    }
    /**
     * The node of a place in this holder's text, searched from node `at` on.
     * @param {number} offset
     * @param {number} at
     */
    const placeOf = (offset, at) => {
      while (at + 1 < nodes.length && starts[at + 1] < offset) at++;
      return at;
    };
    let same = 0;
    while (same < painted.length && same < wanted.length) {
      const p = painted[same];
      const r = wanted[same];
      if (p.style !== r.style || p.start !== r.start || p.end !== r.end) break;
      const a = placeOf(r.start + 1, 0);
      const b = placeOf(r.end, a);
      if (p.range.startContainer !== nodes[a] || p.range.endContainer !== nodes[b]) break;
      if (p.range.startOffset !== r.start - starts[a] || p.range.endOffset !== r.end - starts[b]) break;
      same++;
    }
    for (const { highlight, range } of painted.splice(same)) highlight.delete(range);
    let at = 0;
    for (const { style, start, end } of wanted.slice(same)) {
      at = placeOf(start + 1, at);
      const to2 = placeOf(end, at);
      let highlight = CSS.highlights.get(style);
      if (!highlight) {
        highlight = new Highlight();
        CSS.highlights.set(style, highlight);
      }
      const range = new StaticRange({
        startContainer: nodes[at],
        startOffset: start - starts[at],
        endContainer: nodes[to2],
        endOffset: end - starts[to2],
      });
      highlight.add(range);
      painted.push({ style, start, end, highlight, range });
    }
    after.set(element, painted);
  }
  // Holders that are gone (parts joined or redrawn) take their ranges with them.
  for (const painted of before.values()) for (const { highlight, range } of painted) highlight.delete(range);
  highlighter.painted.set(code, after);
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
  const from = typeof data.from === 'number' && data.from >= 0 && data.from <= job.have ? data.from : 0;
  const tail = styleRangesOf(data.tokens, from);
  const known = highlighter.colours.get(job.code);
  const ranges = tail && from > 0 ? (known ? rangesContinued(known.ranges, from, tail) : null) : tail;
  if (ranges) {
    remember(highlighter.answered, { language: job.language, text: job.text, ranges }, RECENT_RESULTS);
    if (!job.code.isConnected) {
      // Gone from the page: nothing to paint.
    } else if (job.growing) holdColours(job.code, job.text, ranges);
    else colour(job.code, job.text, ranges);
    // A block that grew while this was in the worker takes these colours until
    // its own come.
    for (const [code, wanted] of highlighter.waiting)
      if (
        code !== job.code &&
        wanted.language === job.language &&
        extendsText(wanted.text, job.text) &&
        code.isConnected
      ) {
        if (job.growing) holdColours(code, job.text, ranges);
        else colour(code, job.text, ranges);
      }
  } else {
    // The worker could not colour this text: no colours, rather than those of
    // a shorter one (a fresh page shows it plain too).
    unpaint(job.code);
    highlighter.colours.delete(job.code);
    highlighter.held.delete(job.code);
  }
  sendNext();
}

function onTimeLimit() {
  const job = highlighter.busy;
  if (!job) return;
  endWorker();
  remember(highlighter.slow, { language: job.language, text: job.text }, SLOW_TEXTS);
  performance.mark('code-highlight-timeout', { detail: { language: job.language, length: job.text.length } });
  // No colours rather than those of a shorter text: a fresh page shows this
  // block plain too.
  forget(job.code);
  const answer = answerOf(job.code);
  const timeouts = (highlighter.timeouts.get(answer) ?? 0) + 1;
  highlighter.timeouts.set(answer, timeouts);
  if (timeouts === TIMEOUTS_BEFORE_GIVING_UP) {
    performance.mark('code-highlight-gave-up', { detail: { timeouts } });
    for (const code of [...highlighter.waiting.keys()]) if (answerOf(code) === answer) highlighter.waiting.delete(code);
  }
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
 * Sends the newest waiting element still on the page to the worker, once the
 * worker is ready and free: the block asked for last is the one being read.
 */
function sendNext() {
  if (highlighter.busy || highlighter.broken || highlighter.waiting.size === 0) return;
  const worker = workerOrNull();
  // Not ready yet: its "ready" message sends the first request.
  if (!worker || !highlighter.workerReady) return;
  for (const [code, wanted] of [...highlighter.waiting].reverse()) {
    highlighter.waiting.delete(code);
    if (!code.isConnected || answerGaveUp(code)) continue;
    const id = highlighter.nextId++;
    // The worker may carry on from its last answer for this block only as far
    // as the colours held here reach into the same text.
    const known = highlighter.colours.get(code);
    const have = !wanted.whole && known && extendsText(wanted.text, known.text) ? known.text.length : 0;
    let block = highlighter.blockIds.get(code);
    if (block === undefined) {
      block = highlighter.nextBlockId++;
      highlighter.blockIds.set(code, block);
    }
    highlighter.busy = { id, code, ...wanted, have, timer: setTimeout(onTimeLimit, HIGHLIGHT_TIME_LIMIT_MS) };
    worker.postMessage({ id, block, language: wanted.language, text: wanted.text, have });
    return;
  }
}

/**
 * Asks for the code blocks in the given elements that the highlighter has not
 * seen to be coloured. The blocks of a streaming answer (`growing`) have their
 * colours painted with the answer's next drawing, as a growing block does: the
 * tail of such an answer is mostly drawn anew at each piece.
 * @param {Iterable<Element>} elements elements the renderer has just drawn
 * @param {{growing?: boolean}} [options]
 */
export function highlightCodeIn(elements, { growing = false } = {}) {
  if (!highlighter.enabled || highlighter.broken || !highlightsSupported()) return;
  paintHeldColours();
  for (const element of elements) {
    const codes = element.matches(CODE_SELECTOR) ? [element] : element.querySelectorAll(CODE_SELECTOR);
    for (const code of codes) considerCode(/** @type {HTMLElement} */ (code), growing);
  }
  askAfterDrawing();
}

function askAfterDrawing() {
  if (highlighter.afterDrawingAsked) return;
  highlighter.afterDrawingAsked = true;
  queueMicrotask(afterDrawing);
}

/**
 * Asks for new colours of a code element whose text grew in place (the open
 * block of a streaming answer), or, with `whole`, that stopped growing and is
 * to be coloured whole once more. Its colours so far stay until the answer.
 * @param {HTMLElement} code
 * @param {{whole?: boolean}} [options]
 */
export function highlightGrownCode(code, { whole = false } = {}) {
  if (!highlighter.enabled || highlighter.broken || !highlightsSupported()) return;
  highlighter.seen.add(code);
  // Its colours for the text before this piece are painted with this drawing.
  paintHeldColours();
  const language = languageOf(code);
  if (language === '') return;
  watchParts(code);
  // It stopped growing: no more parts come that could be left unwatched.
  if (whole) watchPartsLeftBelow();
  // A long block that grows below the screen waits to be coloured until a part
  // holding its new text comes on the screen, or it stops growing: the
  // worker's answers for text no one sees would cost the page a message and a
  // paint at every piece (and reading its whole text, as below, a copy of it).
  if (!whole && newTextOffScreen(code)) {
    highlighter.deferred.add(code);
    return;
  }
  highlighter.deferred.delete(code);
  const text = code.textContent ?? '';
  if (text === '') return;
  if (answerGaveUp(code) || outcomeGrownFrom(highlighter.slow, language, text)) {
    forget(code);
    return;
  }
  const known = highlighter.colours.get(code);
  if (known?.text === text && !whole) return;
  // Asked again, it goes to the end: the newest asked is sent first.
  highlighter.waiting.delete(code);
  highlighter.waiting.set(code, { language, text, whole, growing: !whole });
  askAfterDrawing();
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

/**
 * @param {HTMLElement} code
 * @param {boolean} growing
 */
function considerCode(code, growing) {
  if (highlighter.seen.has(code)) return;
  highlighter.seen.add(code);
  const language = languageOf(code);
  const text = code.textContent ?? '';
  if (language === '' || text === '') return;
  // Growing a text that was too slow makes it slower still: it stays plain.
  if (answerGaveUp(code) || outcomeGrownFrom(highlighter.slow, language, text)) return;
  watchParts(code);
  const earlier = outcomeGrownFrom(highlighter.answered, language, text);
  if (earlier?.ranges) colour(code, earlier.text, earlier.ranges);
  if (earlier?.text === text) return;
  highlighter.waiting.set(code, { language, text, whole: false, growing });
}

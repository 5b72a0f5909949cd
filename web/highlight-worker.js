// Colours code away from the page's thread. A classic worker script: it loads
// highlight.js (Debian's libjs-highlight.js, compiled into the program and
// served at vendor/highlight.min.js) and answers each request
//   {id, block, language, text, have}
// with
//   {id, from, tokens}
// where tokens is a list of [kind, text] pairs whose texts joined are exactly
// the request's text from offset `from` on (kind "" for uncoloured text), or
// null when the language is unknown or the library's answer is not what we
// expect. The page never takes markup from here: it colours its own text by
// these offsets.
//
// A streaming code block is asked for again and again, each time a little
// longer. Colouring it whole each time would cost more with every piece, so
// the worker keeps, for the last few blocks, the grammar's state at the last
// line end it reached, and carries on from there when the block's new text
// still starts with what it read and the page still holds the colours up to
// that point (`have`, the length of text the page's colours are for). It then
// answers only the runs from that line end on (`from`). Carried on at a line
// end the runs come out as a whole colouring gives them, but for a rule that
// reads across a line end; the page asks for the finished block whole once
// more (`have` 0), so it ends with exactly a fresh page's colours.
//
// The page ends this worker when a request takes too long; nothing here needs
// to guard against slow text.

/**
 * One run of text and the highlight.js class (without its "hljs-" prefix) of
 * the innermost coloured span around it; "" when none.
 * @typedef {[string, string]} Token
 */

/** The entities highlight.js writes for the characters it escapes. */
const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#x27;': "'", '&#39;': "'" };

/**
 * An opening span as highlight.js writes it: a class list of plain words. Its
 * own classes start with "hljs-"; a language nested in another (CSS in HTML)
 * is named without the prefix.
 */
const SPAN_OPEN = /^<span class="([A-Za-z0-9_-]+(?: [A-Za-z0-9_-]+)*)">/;
const SPAN_CLOSE = '</span>';
/** An entity: up to the first ";" within a few characters. */
const ENTITY = /^&[#A-Za-z0-9]{1,8};/;

/**
 * The kind a span's class list gives its text: the first "hljs-" class, without
 * the prefix; a span without one (a nested language's name) leaves the kind of
 * the span around it.
 * @param {string} classes
 * @param {string} outer
 */
function kindOf(classes, outer) {
  const own = classes.split(' ').find((name) => name.startsWith('hljs-'));
  return own ? own.slice('hljs-'.length) : outer;
}

/**
 * Reads highlight.js's HTML back into tokens, strictly: only the spans and
 * entities it writes are understood; anything else (another tag, a stray "<",
 * an unknown entity, an unbalanced span) gives null, and the block stays plain.
 * @param {string} html
 * @returns {Token[] | null}
 */
function tokensOfHighlightedHtml(html) {
  /** @type {Token[]} */
  const tokens = [];
  /** @type {string[]} the kind inside each open span, innermost last */
  const open = [];
  let text = '';
  const kind = () => (open.length > 0 ? open[open.length - 1] : '');
  const flush = () => {
    if (text === '') return;
    const last = tokens[tokens.length - 1];
    if (last && last[0] === kind()) last[1] += text;
    else tokens.push([kind(), text]);
    text = '';
  };
  let i = 0;
  while (i < html.length) {
    const next = html.slice(i).search(/[<&>]/);
    if (next !== 0) {
      const end = next < 0 ? html.length : i + next;
      text += html.slice(i, end);
      i = end;
      continue;
    }
    const rest = html.slice(i, i + 200);
    if (rest.startsWith(SPAN_CLOSE)) {
      if (open.length === 0) return null;
      flush();
      open.pop();
      i += SPAN_CLOSE.length;
      continue;
    }
    const span = SPAN_OPEN.exec(rest);
    if (span) {
      flush();
      open.push(kindOf(span[1], kind()));
      i += span[0].length;
      continue;
    }
    const entity = ENTITY.exec(rest);
    const character = entity ? ENTITIES[/** @type {keyof ENTITIES} */ (entity[0])] : undefined;
    if (!entity || character === undefined) return null;
    text += character;
    i += entity[0].length;
  }
  if (open.length !== 0) return null;
  flush();
  return tokens;
}

/**
 * How many blocks the worker carries on. The page asks for the newest block
 * first, so a few cover every block still growing.
 */
const CARRIED_BLOCKS = 4;

/**
 * What the worker keeps of a block it coloured: its language, the text up to
 * the last line end it read, and the grammar's state there.
 * @typedef {{language: string, read: string, state: unknown}} Carried
 */

/** @type {Map<unknown, Carried>} block → what was kept, oldest first */
const carried = new Map();

/** A language name as a fence may give it ("python", "c++", "objective-c"). */
const LANGUAGE_NAME = /^[A-Za-z0-9_+#.-]{1,32}$/;

/**
 * Colours one text, carrying on from a grammar state when one is given; null
 * when the output does not read back to the same text.
 * @param {{highlight: Function}} library
 * @param {string} name a language the library knows
 * @param {string} text
 * @param {unknown} [state] where an earlier text left the grammar
 * @returns {{tokens: Token[], state: unknown} | null}
 */
function highlightTokens(library, name, text, state) {
  // The third argument keeps going past text the grammar calls illegal, so a
  // fragment still gets coloured; the fourth carries on from a state.
  const result = library.highlight(name, text, true, state);
  const tokens = tokensOfHighlightedHtml(result.value);
  if (tokens === null || tokens.map((token) => token[1]).join('') !== text) return null;
  return { tokens, state: result.top };
}

/**
 * Keeps the grammar's state after a block's text up to a line end, as the
 * newest of the blocks carried.
 * @param {unknown} block
 * @param {Carried} kept
 */
function carry(block, kept) {
  carried.delete(block);
  carried.set(block, kept);
  for (const oldest of carried.keys()) {
    if (carried.size <= CARRIED_BLOCKS) break;
    carried.delete(oldest);
  }
}

/**
 * Colours a request's text from `from` on: the part up to its last line end
 * first, so that the grammar's state there can be kept for the block, then the
 * unfinished last line.
 * @param {{highlight: Function}} library
 * @param {string} name
 * @param {string} text
 * @param {number} from 0, or the end of what was carried
 * @param {unknown} state the grammar's state at `from`
 * @param {unknown} block
 * @returns {Token[] | null}
 */
function colourFrom(library, name, text, from, state, block) {
  const lineEnd = text.lastIndexOf('\n') + 1;
  /** @type {Token[]} */
  let tokens = [];
  let at = state;
  if (lineEnd > from) {
    const lines = highlightTokens(library, name, text.slice(from, lineEnd), at);
    if (lines === null) return null;
    tokens = lines.tokens;
    at = lines.state;
    if (block !== undefined) carry(block, { language: name, read: text.slice(0, lineEnd), state: at });
  }
  if (Math.max(lineEnd, from) < text.length) {
    const rest = highlightTokens(library, name, text.slice(Math.max(lineEnd, from)), at);
    if (rest === null) return null;
    tokens = tokens.concat(rest.tokens);
  }
  return tokens;
}

/**
 * The worker's answer to one request.
 * @param {{highlight: Function, getLanguage: Function}} library
 * @param {unknown} request
 */
function answer(library, request) {
  const { id, block, language, text, have } =
    /** @type {{id: number, block: unknown, language: string, text: string, have: unknown}} */ (request ?? {});
  try {
    const name = String(language).toLowerCase();
    if (typeof text !== 'string' || !LANGUAGE_NAME.test(name) || !library.getLanguage(name))
      return { id, from: 0, tokens: null };
    const kept = block === undefined ? undefined : carried.get(block);
    const carryOn =
      kept !== undefined &&
      kept.language === name &&
      typeof have === 'number' &&
      kept.read.length <= have &&
      text.startsWith(kept.read);
    const from = carryOn ? kept.read.length : 0;
    return { id, from, tokens: colourFrom(library, name, text, from, carryOn ? kept.state : undefined, block) };
  } catch {
    return { id, from: 0, tokens: null };
  }
}

/** The worker's global scope (typed loosely: the page's types know no workers). */
const workerScope = /** @type {any} */ (globalThis);

// Only when started as a worker; a test loads this file with its own globals.
if (typeof workerScope.importScripts === 'function') {
  workerScope.importScripts('vendor/highlight.min.js');
  const library = workerScope.hljs;
  // Version 9 prints an end-of-support notice on first use; the build takes the
  // version the distribution keeps patched.
  library.configure({ hideUpgradeWarningAcceptNoSupportOrSecurityUpdates: true });
  workerScope.onmessage = (/** @type {MessageEvent} */ event) => workerScope.postMessage(answer(library, event.data));
  // The page starts a request's time limit only from here: loading the library
  // is not the request's work.
  workerScope.postMessage({ ready: true });
}

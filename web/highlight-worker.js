// Colours code away from the page's thread. A classic worker script: it loads
// highlight.js (Debian's libjs-highlight.js, compiled into the program and
// served at vendor/highlight.min.js) and answers each request
//   {id, language, text}
// with
//   {id, tokens}
// where tokens is a list of [kind, text] pairs whose texts joined are exactly
// the request's text (kind "" for uncoloured text), or null when the language
// is unknown or the library's answer is not what we expect. The page never
// takes markup from here: it colours its own text by these offsets.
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

/** A language name as a fence may give it ("python", "c++", "objective-c"). */
const LANGUAGE_NAME = /^[A-Za-z0-9_+#.-]{1,32}$/;

/**
 * Colours one text, or null when the language is unknown or the output does
 * not read back to the same text.
 * @param {{highlight: Function, getLanguage: Function}} library
 * @param {string} language
 * @param {string} text
 * @returns {Token[] | null}
 */
function highlightTokens(library, language, text) {
  const name = String(language).toLowerCase();
  if (!LANGUAGE_NAME.test(name) || !library.getLanguage(name)) return null;
  // The third argument keeps going past text the grammar calls illegal, so a
  // fragment still gets coloured.
  const tokens = tokensOfHighlightedHtml(library.highlight(name, text, true).value);
  if (tokens === null || tokens.map((token) => token[1]).join('') !== text) return null;
  return tokens;
}

/**
 * The worker's answer to one request.
 * @param {{highlight: Function, getLanguage: Function}} library
 * @param {unknown} request
 */
function answer(library, request) {
  const { id, language, text } = /** @type {{id: number, language: string, text: string}} */ (request ?? {});
  try {
    return { id, tokens: typeof text === 'string' ? highlightTokens(library, language, text) : null };
  } catch {
    return { id, tokens: null };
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

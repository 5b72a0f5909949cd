// Painting one card's answer. A growing answer keeps the elements of its
// finished blocks and replaces only what follows them (see markdown-stream.js);
// any other change is painted whole. The open code block of a growing answer
// is not replaced either: its text node grows by the new text, so a piece
// no longer parses the whole block again, and its colours stay on it.
// Either way the body ends up as a full render of the text would make it.
// Several changes in one frame cost one paint: the drawing asks for a paint,
// and the paint happens at the next frame with the newest text.

import { EMPTY_RENDER, renderGrowing } from './markdown-stream.js';
import { highlightCodeIn, highlightGrownCode } from './code-highlight.js';

/** Elements the caret may go inside, right after their last words. */
const CARET_HOSTS = new Set(['P', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'TD', 'TH']);

/**
 * What one answer body shows, and what it should show.
 * @typedef {object} AnswerPainter
 * @property {HTMLElement} body
 * @property {import('./markdown-stream.js').StreamRender} render what the body shows
 * @property {string | null} shown the answer text the body shows; null before the first paint
 * @property {HTMLElement | null} caret the caret in the body, if any
 * @property {string} answer the text to show
 * @property {boolean} streaming whether to show the caret
 * @property {boolean} pending whether a paint is asked for
 * @property {HTMLElement | null} growing the code element grown in place at the last paint
 */

/**
 * The only place where the page takes markup as HTML. The html must come from
 * the renderer (markdown.js), which escapes every source text before it adds a
 * tag; every other text on the page is set with textContent.
 * @param {string} html
 * @returns {DocumentFragment}
 */
function dangerouslyParseRenderedMarkdown(html) {
  // Parsed in a detached div, the context the answer body gives it.
  const holder = document.createElement('div');
  holder.innerHTML = html;
  const fragment = document.createDocumentFragment();
  fragment.append(...holder.childNodes);
  return fragment;
}

/**
 * @param {HTMLElement} body
 * @returns {AnswerPainter}
 */
export function createAnswerPainter(body) {
  return {
    body,
    render: EMPTY_RENDER,
    shown: null,
    caret: null,
    answer: '',
    streaming: false,
    pending: false,
    growing: null,
  };
}

/**
 * Adds the blinking caret at the end of the answer: inside the last block when
 * that block holds running text (so it follows the last words), otherwise
 * behind the block (a list, table, code block or rule) or alone.
 * @param {HTMLElement} body
 * @returns {HTMLElement}
 */
function appendCaret(body) {
  const caret = document.createElement('span');
  caret.className = 'caret';
  caret.setAttribute('aria-hidden', 'true');
  const last = body.lastElementChild;
  if (last && CARET_HOSTS.has(last.tagName)) last.append(caret);
  else body.append(caret);
  return caret;
}

/** How the renderer ends a code block (markdown.js). */
const CODE_BLOCK_END = '</code></pre>';
const CODE_BLOCK_START = '<pre class="code-block"><code';

/** The characters escapeHtml writes as entities, back; nothing else occurs in code. */
const UNESCAPES = new Map([
  ['&amp;', '&'],
  ['&lt;', '<'],
  ['&gt;', '>'],
  ['&quot;', '"'],
  ['&#39;', "'"],
]);

/**
 * How the code block that `before` rendered changes into `after`, when `after`
 * is the same block (same fence, same language) with more text at its end:
 * the text added, and whether the old text's last line feed goes (the line
 * end before a closing fence, which the block does not keep). Null for any
 * other change. The renderer escapes a block's whole text, so the old HTML
 * without its end is a prefix of the new exactly when the new text extends
 * the old one.
 * @param {string} before
 * @param {string} after
 * @returns {{added: string, dropsLineEnd: boolean} | null}
 */
export function codeChange(before, after) {
  if (!before.startsWith(CODE_BLOCK_START) || !before.endsWith(CODE_BLOCK_END) || !after.endsWith(CODE_BLOCK_END))
    return null;
  const kept = before.length - CODE_BLOCK_END.length;
  if (after.length >= before.length && after.startsWith(before.slice(0, kept))) {
    const added = after.slice(kept, after.length - CODE_BLOCK_END.length);
    return { added: added.replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => UNESCAPES.get(e) ?? e), dropsLineEnd: false };
  }
  if (before[kept - 1] === '\n' && after.length === before.length - 1 && after.startsWith(before.slice(0, kept - 1))) {
    return { added: '', dropsLineEnd: true };
  }
  return null;
}

/**
 * Grows the open code block of the body in place when the new rendering's
 * first new block is that block with more text: its element stays, its text
 * node takes the new text. Gives the grown code element, or null when nothing
 * was grown (then the block is drawn anew like the rest).
 * @param {HTMLElement} body
 * @param {import('./markdown-stream.js').StreamRender} before what the body shows
 * @param {import('./markdown-stream.js').StreamRender} after
 * @returns {HTMLElement | null}
 */
function growOpenCode(body, before, after) {
  const at = after.kept;
  const old = before.blocks[at];
  const now = after.blocks[at];
  if (!old || !now || old.start !== now.start || body.childElementCount !== before.blocks.length) return null;
  const pre = body.children[at];
  const code = pre?.firstElementChild;
  if (!(pre instanceof HTMLPreElement) || !(code instanceof HTMLElement)) return null;
  const change = codeChange(old.html, now.html);
  if (change === null) return null;
  // The text may lie in several nodes (a parser may cut a long text); the new
  // text goes at the end of the last.
  const text = code.lastChild;
  if (change.dropsLineEnd) {
    if (!(text instanceof Text) || text.length === 0) return null;
    text.deleteData(text.length - 1, 1);
  } else if (change.added !== '') {
    if (text instanceof Text) text.appendData(change.added);
    else if (text === null) code.append(change.added);
    else return null;
  }
  return /** @type {HTMLElement} */ (code);
}

/**
 * Makes the body show the rendering: the first `kept` top-level elements stay,
 * everything after them is replaced.
 * @param {HTMLElement} body
 * @param {import('./markdown-stream.js').StreamRender} render
 */
function showRender(body, render) {
  const tail = render.blocks.slice(render.kept).map((block) => block.html);
  const lastKept = render.kept > 0 ? body.children[render.kept - 1] : null;
  if (!lastKept) {
    body.replaceChildren(dangerouslyParseRenderedMarkdown(tail.join('\n')));
    return;
  }
  while (lastKept.nextSibling) lastKept.nextSibling.remove();
  // The blocks of a full render are joined by line feeds; so are these.
  if (tail.length > 0) body.append(dangerouslyParseRenderedMarkdown(`\n${tail.join('\n')}`));
}

/**
 * Paints the answer the painter should show, now.
 * @param {AnswerPainter} painter
 */
export function paintAnswer(painter) {
  painter.pending = false;
  painter.caret?.remove();
  painter.caret = null;
  if (painter.answer !== painter.shown) {
    const next = renderGrowing(painter.render, painter.answer);
    // The body must hold one element per kept block for them to be kept.
    const shown = painter.body.childElementCount >= next.kept ? next : { ...next, kept: 0 };
    const grown = shown === next ? growOpenCode(painter.body, painter.render, next) : null;
    // A grown block counts as kept for the drawing.
    showRender(painter.body, grown ? { ...shown, kept: shown.kept + 1 } : shown);
    // Code is coloured after the drawing, beside it: only the blocks drawn anew,
    // and the block grown in place for its new text.
    highlightCodeIn([...painter.body.children].slice(shown.kept + (grown ? 1 : 0)));
    if (grown) highlightGrownCode(grown);
    if (painter.growing && painter.growing !== grown && painter.growing.isConnected)
      highlightGrownCode(painter.growing, { whole: true });
    painter.growing = grown;
    painter.render = next;
    painter.shown = painter.answer;
  }
  // The answer is done: its last grown block is coloured whole once more.
  if (!painter.streaming && painter.growing) {
    if (painter.growing.isConnected) highlightGrownCode(painter.growing, { whole: true });
    painter.growing = null;
  }
  if (painter.streaming) painter.caret = appendCaret(painter.body);
}

/** @type {Set<AnswerPainter>} painters waiting for the next frame */
const waiting = new Set();
let frameAsked = false;

function paintWaiting() {
  frameAsked = false;
  const painters = [...waiting];
  waiting.clear();
  for (const painter of painters) if (painter.pending && painter.body.isConnected) paintAnswer(painter);
}

/**
 * Asks for the answer to be painted at the next frame; asking again before then
 * costs nothing more, and the paint shows the newest text.
 * @param {AnswerPainter} painter
 */
export function askPaint(painter) {
  painter.pending = true;
  waiting.add(painter);
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(paintWaiting);
}

// Painting one card's answer. A growing answer keeps the elements of its
// finished blocks and replaces only what follows them (see markdown-stream.js);
// any other change is painted whole. Either way the body ends up as a full
// render of the text would make it. Several changes in one frame cost one
// paint: the drawing asks for a paint, and the paint happens at the next frame
// with the newest text.

import { EMPTY_RENDER, renderGrowing } from './markdown-stream.js';
import { highlightCodeIn } from './code-highlight.js';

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
  return { body, render: EMPTY_RENDER, shown: null, caret: null, answer: '', streaming: false, pending: false };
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
    showRender(painter.body, shown);
    // Code is coloured after the drawing, beside it: only the blocks drawn anew.
    highlightCodeIn([...painter.body.children].slice(shown.kept));
    painter.render = next;
    painter.shown = painter.answer;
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

// Painting one card's answer. A growing answer keeps the elements of its
// finished blocks and replaces only what follows them (see markdown-stream.js);
// any other change is painted whole. The open code block of a growing answer
// is not replaced either: its text grows at the end of its last part (a long
// block holds its lines in parts, markdown.js), new parts are added as the
// renderer would make them, and its finished parts are left as they are, so a
// piece no longer parses or lays out the whole block again, and its colours
// stay on it.
// Either way the body ends up as a full render of the text would make it.
// Several changes in one frame cost one paint: the drawing asks for a paint,
// and the paint happens at the next frame with the newest text.

import { EMPTY_RENDER, renderGrowing } from './markdown-stream.js';
import { highlightCodeIn, highlightGrownCode } from './code-highlight.js';
import { followAfterPaint } from './follow-end.js';
import { keepHeight } from './steady-height.js';
import { CODE_BLOCK_END, CODE_BLOCK_START, unescapeHtml } from './markdown.js';
import {
  CODE_PART_CLASS,
  CODE_PART_CLOSE,
  CODE_PART_LINES,
  CODE_PART_OPEN,
  CODE_PARTS_FROM,
  codeParts,
  extendsText,
  linesInParts,
} from './code-parts.js';

/**
 * How long after the last piece a caret made anew starts to blink. While
 * pieces that make the caret anew keep coming (the tail of an answer is mostly
 * drawn anew at each piece) the page holds the class "pieces-arriving" and the
 * caret stands still: a new caret would start its blinking anew, which costs
 * the page a frame of its own, and in that frame the browser paints every
 * coloured line near the screen again. A caret restarted at every piece never
 * reached its dark half anyway, so the page looks the same. A caret kept in
 * place (behind a code block that grows) blinks on.
 */
export const CARET_BLINKS_AFTER_MS = 500;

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

/**
 * A code block's HTML cut into its opening tags and what lies between them and
 * its end, or null when the HTML is no code block.
 * @param {string} html
 * @returns {{head: string, inner: string} | null}
 */
function codeHtmlParts(html) {
  if (!html.startsWith(CODE_BLOCK_START) || !html.endsWith(CODE_BLOCK_END)) return null;
  const headEnd = html.indexOf('>', CODE_BLOCK_START.length) + 1;
  return { head: html.slice(0, headEnd), inner: html.slice(headEnd, html.length - CODE_BLOCK_END.length) };
}

/**
 * The escaped text of a code block's HTML between its tags, without the tags of its parts.
 * @param {string} inner
 */
function escapedCodeText(inner) {
  return inner.startsWith(CODE_PART_OPEN)
    ? inner.replaceAll(CODE_PART_OPEN, '').replaceAll(CODE_PART_CLOSE, '')
    : inner;
}

/**
 * How the code block that `before` rendered changes into `after`, when `after`
 * is the same block (same fence, same language) with more text at its end:
 * the text added, and whether the old text's last line feed goes (the line
 * end before a closing fence, which the block does not keep). Null for any
 * other change. The renderer escapes a block's whole text, so the old escaped
 * text is a prefix of the new exactly when the new text extends the old one.
 * Of a long block, what comes before its last part is only checked to be the
 * same: a growing block is not unescaped and compared whole at each piece.
 * @param {string} before
 * @param {string} after
 * @returns {{added: string, dropsLineEnd: boolean} | null}
 */
export function codeChange(before, after) {
  const old = codeHtmlParts(before);
  const now = codeHtmlParts(after);
  if (old === null || now === null || old.head !== now.head) return null;
  const lastPart = old.inner.lastIndexOf(CODE_PART_OPEN);
  const same = lastPart > 0 && extendsText(now.inner, old.inner.slice(0, lastPart)) ? lastPart : 0;
  const oldText = escapedCodeText(old.inner.slice(same));
  const nowText = escapedCodeText(now.inner.slice(same));
  if (extendsText(nowText, oldText)) return { added: unescapeHtml(nowText.slice(oldText.length)), dropsLineEnd: false };
  if (oldText.endsWith('\n') && nowText.length === oldText.length - 1 && extendsText(oldText, nowText)) {
    return { added: '', dropsLineEnd: true };
  }
  return null;
}

/**
 * The text of an element that holds only text nodes, or null.
 * @param {Element} element
 */
function plainTextOf(element) {
  let text = '';
  for (const node of element.childNodes) {
    if (!(node instanceof Text)) return null;
    text += node.data;
  }
  return text;
}

/**
 * Makes a code element hold `text` as the renderer writes it: one text for a
 * short block, otherwise one part element for each part (codeParts).
 * @param {HTMLElement} code
 * @param {string} text
 */
function setCodeText(code, text) {
  const parts = codeParts(text.split('\n'));
  if (parts === null) {
    code.replaceChildren(text);
    return;
  }
  code.replaceChildren(
    ...parts.map((text) => {
      const part = document.createElement('span');
      part.className = CODE_PART_CLASS;
      part.append(text);
      return part;
    }),
  );
}

/**
 * How many lines a text holds.
 * @param {string} text
 */
function lineCount(text) {
  let n = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) n++;
  return n;
}

/**
 * Applies a change of a code block's text to its element, keeping the parts as
 * the renderer would make them for the new text: the text goes at the end of
 * the last part (or of the one text of a short block), a part that passes
 * CODE_PART_LINES lines gives its further lines to new parts, and a block that
 * passes or falls back to CODE_PARTS_FROM lines is cut into parts or joined.
 * The finished parts are not touched. False when the element is not as the
 * renderer made it (then the block is drawn anew).
 * @param {HTMLElement} code
 * @param {{added: string, dropsLineEnd: boolean}} change
 */
function growCodeText(code, change) {
  const parts = code.firstElementChild ? [...code.children] : null;
  const last = parts ? parts[parts.length - 1] : code;
  if (parts && (code.childNodes.length !== parts.length || parts.some((p) => p.className !== CODE_PART_CLASS)))
    return false;
  const lastText = plainTextOf(last);
  if (lastText === null) return false;
  const linesBefore = (parts ? parts.length - 1 : 0) * CODE_PART_LINES;
  let text = lastText;
  if (change.dropsLineEnd) {
    if (!text.endsWith('\n') && !(parts && text === '')) return false;
    if (parts && text === '') {
      // The empty part after the last line feed goes; the part before loses it.
      if (parts.length < 2) return false;
      last.remove();
      parts.pop();
      return growCodeText(code, change);
    }
    text = text.slice(0, -1);
  } else {
    text += change.added;
  }
  const lines = linesBefore + lineCount(text);
  if ((parts === null) !== lines <= CODE_PARTS_FROM) {
    // Cut into parts, or joined into one text: once per block.
    const whole =
      (parts
        ? parts
            .slice(0, -1)
            .map((p) => p.textContent)
            .join('')
        : '') + text;
    setCodeText(code, whole);
    return true;
  }
  const node = last.lastChild;
  if (change.dropsLineEnd) {
    if (!(node instanceof Text) || node.length === 0) return false;
    node.deleteData(node.length - 1, 1);
  } else if (change.added !== '') {
    if (node instanceof Text) node.appendData(change.added);
    else last.append(change.added);
  }
  if (parts === null || lineCount(text) <= CODE_PART_LINES) return true;
  // The last part passed its lines: it keeps its first CODE_PART_LINES, the
  // rest go to new parts after it.
  const rest = linesInParts(text.split('\n'));
  last.replaceChildren(rest[0]);
  for (const more of rest.slice(1)) {
    const part = document.createElement('span');
    part.className = CODE_PART_CLASS;
    part.append(more);
    code.append(part);
  }
  return true;
}

/**
 * Grows the open code block of the body in place when the new rendering's
 * first new block is that block with more text: its element stays, its text
 * takes the new text. Gives the grown code element, or null when nothing
 * was grown (then the block is drawn anew like the rest).
 * @param {HTMLElement} body
 * @param {number} elements the body's elements but the caret
 * @param {import('./markdown-stream.js').StreamRender} before what the body shows
 * @param {import('./markdown-stream.js').StreamRender} after
 * @returns {HTMLElement | null}
 */
function growOpenCode(body, elements, before, after) {
  const at = after.kept;
  const old = before.blocks[at];
  const now = after.blocks[at];
  if (!old || !now || old.start !== now.start || elements !== before.blocks.length) return null;
  const pre = body.children[at];
  const code = pre?.firstElementChild;
  if (!(pre instanceof HTMLPreElement) || !(code instanceof HTMLElement)) return null;
  const change = codeChange(old.html, now.html);
  if (change === null || !growCodeText(code, change)) return null;
  return code;
}

/**
 * Makes the body show the rendering: the first `kept` top-level elements stay,
 * everything after them is replaced, but for `stays` (the caret) when given.
 * @param {HTMLElement} body
 * @param {import('./markdown-stream.js').StreamRender} render
 * @param {Node | null} [stays]
 */
function showRender(body, render, stays = null) {
  const tail = render.blocks.slice(render.kept).map((block) => block.html);
  const lastKept = render.kept > 0 ? body.children[render.kept - 1] : null;
  if (!lastKept) {
    body.replaceChildren(dangerouslyParseRenderedMarkdown(tail.join('\n')));
    return;
  }
  while (lastKept.nextSibling && lastKept.nextSibling !== stays) lastKept.nextSibling.remove();
  // The blocks of a full render are joined by line feeds; so are these.
  if (tail.length > 0) body.append(dangerouslyParseRenderedMarkdown(`\n${tail.join('\n')}`));
}

/**
 * Paints the answer the painter should show, now.
 *
 * The caret stays on the page when it would come back to the same place (while
 * a code block grows in place at the end of the answer, the caret behind it is
 * left as it is), and it stands still while pieces come (CARET_BLINKS_AFTER_MS).
 * @param {AnswerPainter} painter
 */
export function paintAnswer(painter) {
  painter.pending = false;
  const { body } = painter;
  keepHeight(body, painter.streaming && extendsText(painter.answer, painter.shown ?? ''));
  const caret = painter.caret;
  painter.caret = null;
  // Whether the caret is where appendCaret put it: last in the body, behind a block.
  const caretBehind = caret !== null && caret.parentNode === body && body.lastChild === caret;
  let keepCaret;
  if (painter.answer !== painter.shown) {
    const next = renderGrowing(painter.render, painter.answer);
    const elements = body.childElementCount - (caretBehind ? 1 : 0);
    // The body must hold one element per kept block for them to be kept.
    const shown = elements >= next.kept ? next : { ...next, kept: 0 };
    const grown = shown === next ? growOpenCode(body, elements, painter.render, next) : null;
    // A grown block counts as kept for the drawing.
    const drawn = grown ? { ...shown, kept: shown.kept + 1 } : shown;
    keepCaret = painter.streaming && caretBehind && grown !== null && drawn.kept === next.blocks.length;
    if (!keepCaret) caret?.remove();
    showRender(body, drawn, keepCaret ? caret : null);
    // Code is coloured after the drawing, beside it: only the blocks drawn anew,
    // and the block grown in place for its new text.
    highlightCodeIn(
      [...body.children].slice(drawn.kept).filter((element) => element !== caret),
      { growing: painter.streaming },
    );
    if (grown) highlightGrownCode(grown);
    if (painter.growing && painter.growing !== grown && painter.growing.isConnected)
      highlightGrownCode(painter.growing, { whole: true });
    painter.growing = grown;
    painter.render = next;
    painter.shown = painter.answer;
  } else {
    keepCaret = painter.streaming && caret !== null && caret.isConnected;
    if (!keepCaret) caret?.remove();
  }
  // The answer is done: its last grown block is coloured whole once more.
  if (!painter.streaming && painter.growing) {
    if (painter.growing.isConnected) highlightGrownCode(painter.growing, { whole: true });
    painter.growing = null;
  }
  if (keepCaret) painter.caret = caret;
  else if (painter.streaming) painter.caret = appendCaret(body);
  if (painter.streaming && !keepCaret) holdCaretsStill();
  followAfterPaint(body, painter.caret);
}

/** Lets the carets blink once no piece has come for CARET_BLINKS_AFTER_MS. */
let blinkTimer = /** @type {ReturnType<typeof setTimeout> | undefined} */ (undefined);

/**
 * Keeps the carets still while pieces come. On the page, not on the answer: a
 * card's own elements stay as the board draws them.
 */
function holdCaretsStill() {
  clearTimeout(blinkTimer);
  document.body.classList.add('pieces-arriving');
  blinkTimer = setTimeout(() => document.body.classList.remove('pieces-arriving'), CARET_BLINKS_AFTER_MS);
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

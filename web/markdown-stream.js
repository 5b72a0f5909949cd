// Rendering a growing answer: when the new text extends the last one, the
// top-level blocks that can no longer change are kept and only the rest (the
// open tail, and at times the block before it) is rendered again. Pure: the
// caller keeps the result and hands it back with the next text.
//
// Why a block can be kept: appending text changes only the last line of the
// old text and adds lines after it; every earlier line is finished. A block
// reads its own lines, the line that ended it and, for a list ended by a blank
// line, one more. So a block whose lines and look-ahead all lie before the old
// text's last line renders the same whatever comes after, and so does every
// block before it. Joined with "\n", the kept and the new blocks are exactly
// renderMarkdown of the new text, for every cut. A code block that ran to the
// end carries on from where it stopped (continueOpenCode): its lines before
// the old last line are finished too.

import { extendsText } from './code-parts.js';
import { continueOpenCode, normalizeSource, renderTopBlocks } from './markdown.js';

/**
 * The rendering of one text, to be handed back with the next.
 * @typedef {object} StreamRender
 * @property {string} source the text as given
 * @property {string} text the normalised text rendered
 * @property {string[]} lines its lines
 * @property {import('./markdown.js').TopBlock[]} blocks its top-level blocks
 * @property {number} kept how many of the blocks were kept from the previous rendering
 */

/** @type {StreamRender} */
export const EMPTY_RENDER = Object.freeze({ source: '', text: '', lines: [''], blocks: [], kept: 0 });

/**
 * How many leading blocks stay as they are once text is added after `lastLine`,
 * the index of the old text's last line.
 * @param {import('./markdown.js').TopBlock[]} blocks
 * @param {number} lastLine
 */
function finishedBlocks(blocks, lastLine) {
  let n = 0;
  // A list ended by a blank line looked one line further than `next`.
  while (n < blocks.length && blocks[n].next + 1 < lastLine) n++;
  return n;
}

/**
 * Renders `source`, reusing the finished blocks of `previous` when the new
 * text extends the old one; any other text is rendered whole.
 * @param {StreamRender} previous
 * @param {unknown} source
 * @returns {StreamRender}
 */
export function renderGrowing(previous, source) {
  const raw = source === null || source === undefined ? '' : String(source);
  if (previous.source === '' || !extendsText(raw, previous.source)) {
    const text = normalizeSource(raw);
    const lines = text.split('\n');
    return { source: raw, text, lines, blocks: renderTopBlocks(lines), kept: 0 };
  }
  // Only the added text is read: a carriage return that ended the old text
  // already made its line feed, so a line feed right after it adds none.
  let added = raw.slice(previous.source.length);
  if (previous.source.endsWith('\r') && added.startsWith('\n')) added = added.slice(1);
  const addedText = normalizeSource(added);
  const lastLine = previous.lines.length - 1;
  const lines = previous.lines.slice(0, lastLine).concat((previous.lines[lastLine] + addedText).split('\n'));
  const kept = finishedBlocks(previous.blocks, lastLine);
  const from = kept > 0 ? previous.blocks[kept - 1] : null;
  const open = previous.blocks[kept];
  let rest;
  // A code block that ran to the end carries on from the old last line, once
  // its fence line is finished: a long block is not read again at each piece.
  if (open?.open && open.start < lastLine) rest = continueOpenCode(lines, open, lastLine);
  else rest = from ? renderTopBlocks(lines, from.next, from.cellsLeft) : renderTopBlocks(lines);
  return {
    source: raw,
    text: previous.text + addedText,
    lines,
    blocks: previous.blocks.slice(0, kept).concat(rest),
    kept,
  };
}

/**
 * The whole fragment of a rendering, as renderMarkdown gives it.
 * @param {StreamRender} render
 */
export function htmlOf(render) {
  return render.blocks.map((block) => block.html).join('\n');
}

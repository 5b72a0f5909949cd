// Answer renderer: turns one Markdown answer into an HTML fragment.
//
// Safety by construction: every piece of source text that reaches the output
// has gone through escapeHtml, and only this module adds tags. Addresses become
// links or images only for http, https and mailto. The module is pure: no state
// survives a call, nothing on the page is touched, and the only import is the
// parts rule of long code blocks (code-parts.js), pure as well.
//
// Scope: headings, paragraphs with line breaks, strong/emphasis/struck text,
// inline code, fenced code blocks, lists, blockquotes, thematic breaks, tables,
// links and images. Lists are "sane": an ordered list keeps its start number,
// and a change between bullet and number markers starts a new list. Left out on purpose: setext headings, indented code blocks,
// reference links and raw HTML (raw HTML is shown as the text it is).
//
// Every regular expression below is written so that a failed attempt costs at
// most the length of the run it looked at, and the inline link and image syntax
// is found by a scanner instead of a regular expression, because a pattern like
// "![" + "[^\]]*" restarts at every "![" and turns quadratic on hostile lines.

import { CODE_PART_CLOSE, CODE_PART_LINES, CODE_PART_OPEN, CODE_PARTS_FROM, linesInParts } from './code-parts.js';

/** @type {Readonly<Record<string, string>>} */
const ESCAPES = Object.freeze({
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
});

/** Starts and ends a marker that stands in for a finished piece of inline HTML. */
const PLACEHOLDER = '\u0000';

/** How deep blockquotes and list items may nest before their content is shown flat. */
const MAX_NESTING = 8;

/**
 * Table cells one answer may draw. Short rows are padded with empty cells, so a
 * wide header followed by thousands of one-character rows would blow a 1 MiB
 * answer up into hundreds of megabytes of cells. A table ends at the row that
 * would pass the budget; that row and the rest show as ordinary text. Real
 * answers stay far below it (a 10-column table of 1,000 rows is 10,000 cells).
 */
const MAX_TABLE_CELLS = 100000;

// ---- Line tests ----------------------------------------------------------

/**
 * List item: leading whitespace (the indent), a bullet or an ordinal of one to
 * nine digits with "." or ")", at least one whitespace, then the item text
 * (dotAll, so the text may hold U+2028 and U+2029).
 */
const LIST_ITEM = /^(\s*)(?:([-*+])|(\d{1,9})[.)])\s+(.*)$/s;

/**
 * Fence opening: up to three whitespace, a run of backticks or tildes, then an
 * optional info string of word characters and + # . - with optional blanks
 * around it. The info string is inside an optional group that must start with
 * a non-blank, so the two runs of blanks never compete for the same characters.
 */
const FENCE = /^\s{0,3}(`{3,}|~{3,})\s*([\w+#.-]+\s*)?$/;

/** Thematic break: a "-", "*" or "_" and at least two more of it, blanks anywhere after. */
const THEMATIC_BREAK = /^\s{0,3}([-*_])(?:\s*\1){2,}\s*$/;

/** Heading line: up to three whitespace, one to six "#", whitespace, the text. */
const HEADING = /^\s{0,3}(#{1,6})\s+(.*)$/s;

/** The start of a heading line, used where only the question "is this one" matters. */
const HEADING_START = /^\s{0,3}#{1,6}\s/;

/** Blockquote line, and the prefix taken off it: ">" and one optional blank. */
const BLOCKQUOTE = /^\s{0,3}>/;
const BLOCKQUOTE_PREFIX = /^\s{0,3}>\s?/;

/** Up to three whitespace in front of a closing fence. */
const FENCE_INDENT = /^\s{0,3}/;

/** Leading whitespace of a line. */
const LEADING_SPACE = /^\s*/;

/** One delimiter cell once its row is split: optional colon, dashes, optional colon. */
const DELIMITER_CELL = /^:?-+:?$/;

// ---- Inline patterns -------------------------------------------------------

/** Code span: backtick, one or more non-backticks, backtick. */
const CODE_SPAN = /`([^`]+)`/g;

/** Where a link or image address ends: ")" closes it; whitespace or a marker spoils it. */
const ADDRESS_END = /[)\s\u0000]/g;

/**
 * Bare address: lower-case http:// or https:// at the start or after whitespace,
 * "(" or "（", running up to whitespace, "<", ")", "）" or a marker.
 */
const BARE_URL = /(?<=^|[\s(（])https?:\/\/[^\s<)）\u0000]+/g;

/** "**strong**": the first closing pair ends it. */
const STRONG_STARS = /\*\*(.+?)\*\*/gs;
/** "__strong__": no underscore inside, no condition on the neighbours. */
const STRONG_UNDERSCORES = /__([^_]+?)__/g;
/** "~~struck~~": the first closing pair ends it. */
const STRIKE = /~~(.+?)~~/gs;
/** "*em*": the opening star must not follow a star or a word character. */
const EM_STAR = /(?<![*\w])\*([^*]+)\*/g;
/**
 * "_em_": opens at the start or after whitespace, "(" or "（"; closes before the
 * end, whitespace, or closing punctuation (ASCII and full-width), so snake_case
 * names and underscores next to Chinese text stay as they are.
 */
const EM_UNDERSCORE = /(?<=^|[\s(（])_([^_]+)_(?=$|[\s)）,.!?;:，。！？；：])/g;

/** A marker: PLACEHOLDER, "C" (code span) or "T" (finished tag), number, PLACEHOLDER. */
const MARKER = /\u0000([CT])(\d+)\u0000/g;
/** A code-span marker only. */
const CODE_MARKER = /\u0000C(\d+)\u0000/g;

/** A scheme that may become a link or an image, in any letter case. */
const SAFE_SCHEME = /^(?:https?:\/\/|mailto:)/i;

/** The entities that escapeHtml writes, for reading a captured address back. */
const ENTITY = /&(?:amp|lt|gt|quot|#39);/g;

/** @type {Readonly<Record<string, string>>} */
const UNESCAPES = Object.freeze({
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#39;': "'",
});

// ---- Helpers -----------------------------------------------------------------

/**
 * Any value as text: null and undefined give "", and a value whose conversion
 * throws gives "" too, because rendering never reports errors.
 * @param {unknown} value
 * @returns {string}
 */
function toText(value) {
  if (value === null || value === undefined) return '';
  try {
    return String(value);
  } catch {
    return '';
  }
}

/**
 * Escapes & < > " and ' in one pass, so an entity already in the text is
 * escaped again.
 * @param {unknown} value
 * @returns {string}
 */
export function escapeHtml(value) {
  return toText(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

/**
 * Exact inverse of escapeHtml for text that escapeHtml produced.
 * @param {string} text
 * @returns {string}
 */
export function unescapeHtml(text) {
  return text.replace(ENTITY, (entity) => UNESCAPES[entity]);
}

/**
 * Address check shared by images, links and bare addresses.
 * @param {unknown} raw the address as written in the source
 * @returns {string | null} the trimmed address escaped for a double-quoted
 *   attribute, or null when the scheme is not http, https or mailto
 */
function safeUrl(raw) {
  const url = toText(raw).trim();
  if (url === '' || !SAFE_SCHEME.test(url)) return null;
  return escapeHtml(url);
}

/** @param {string} line */
function isBlank(line) {
  return line.trim() === '';
}

/** @param {string} line */
function isFence(line) {
  return FENCE.test(line);
}

/** @param {string} line */
function isThematicBreak(line) {
  return THEMATIC_BREAK.test(line);
}

/** @param {string} line */
function isBlockquote(line) {
  return BLOCKQUOTE.test(line);
}

/** @param {string} line */
function isListItem(line) {
  return LIST_ITEM.test(line);
}

/**
 * The match of a pattern on a line that the caller knows it matches: the
 * pattern matches every line, or the line has already passed its test.
 * @param {RegExp} pattern
 * @param {string} line
 * @returns {RegExpExecArray}
 */
function matchOf(pattern, line) {
  return /** @type {RegExpExecArray} */ (pattern.exec(line));
}

/** @param {string} line */
function indentOf(line) {
  return matchOf(LEADING_SPACE, line)[0].length;
}

/**
 * The marker (the whole run of backticks or tildes) and the info string of a
 * fence opening line.
 * @param {string} line a line for which isFence holds
 * @returns {{marker: string, info: string}}
 */
function fenceMarker(line) {
  const m = FENCE.exec(line);
  if (!m) return { marker: '', info: '' };
  return { marker: m[1], info: m[2] ? m[2].trim() : '' };
}

/**
 * Splits a table row into trimmed cells. "\|" keeps a "|" inside a cell; one
 * pipe at each end of the row is dropped. Always gives at least one cell.
 * @param {string} line
 * @returns {string[]}
 */
function splitRow(line) {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  const cells = [];
  let cell = '';
  for (let i = 0; i < row.length; i++) {
    const ch = row[i];
    if (ch === '\\' && row[i + 1] === '|') {
      cell += '|';
      i++;
    } else if (ch === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += ch;
    }
  }
  cells.push(cell.trim());
  return cells;
}

/**
 * Table delimiter row: cells of an optional colon, dashes and an optional colon,
 * separated by "|", with an optional "|" at each end and at least one "|" in
 * all. Tested by splitting rather than by one pattern, because a single pattern
 * with blanks allowed on both sides of every pipe backtracks quadratically.
 * @param {string} line
 */
function isTableDelimiter(line) {
  if (!line.includes('|') || !line.includes('-')) return false;
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').every((cell) => DELIMITER_CELL.test(cell.trim()));
}

// ---- Inline ----------------------------------------------------------------

/**
 * State of one inline rendering: the code spans set aside and the finished
 * tags (images, links, bare addresses) that later steps must not look into.
 * @typedef {{codes: string[], tags: Array<{html: string, label?: string}>}} InlineState
 */

/**
 * Finds "[label](address)" (or "![alt](address)" when image is true) from left
 * to right without overlaps, and hands each match to build. A match that build
 * refuses (returns null) stays as it was.
 *
 * The next "]" and the end of an address are remembered between attempts: every
 * start that lies before a remembered position would find the same one, so the
 * whole line is scanned a bounded number of times however many "[" it holds.
 *
 * @param {string} text
 * @param {boolean} image
 * @param {(inner: string, address: string) => string | null} build
 * @returns {string}
 */
function replaceBracketed(text, image, build) {
  const opener = image ? '![' : '[';
  let out = '';
  let copied = 0;
  let closeAt = -1;
  let addressEndAt = -1;
  let from = 0;
  for (;;) {
    const start = text.indexOf(opener, from);
    if (start === -1) break;
    const innerStart = start + opener.length;
    from = innerStart;
    if (closeAt < innerStart) {
      closeAt = text.indexOf(']', innerStart);
      if (closeAt === -1) break;
    }
    if (!image && closeAt === innerStart) continue;
    if (text[closeAt + 1] !== '(') continue;
    const addressStart = closeAt + 2;
    if (addressEndAt < addressStart) {
      ADDRESS_END.lastIndex = addressStart;
      addressEndAt = ADDRESS_END.exec(text) ? ADDRESS_END.lastIndex - 1 : text.length;
    }
    if (addressEndAt === addressStart || text[addressEndAt] !== ')') continue;
    const html = build(text.slice(innerStart, closeAt), text.slice(addressStart, addressEndAt));
    if (html === null) continue;
    out += text.slice(copied, start) + html;
    copied = addressEndAt + 1;
    from = copied;
  }
  return out + text.slice(copied);
}

/**
 * Sets finished HTML aside and gives the marker that stands for it.
 * @param {InlineState} state
 * @param {string} html
 * @param {string} [label] inline text of a link, still to go through the emphasis steps
 */
function keepTag(state, html, label) {
  state.tags.push(label === undefined ? { html } : { html, label });
  return `${PLACEHOLDER}T${state.tags.length - 1}${PLACEHOLDER}`;
}

/**
 * Strong, struck-through and emphasised text (steps that may enclose links).
 * @param {string} text
 */
function renderEmphasis(text) {
  // Most lines hold none of the marks; skipping the passes then keeps long
  // answers of short lines cheap.
  const stars = text.includes('*');
  const underscores = text.includes('_');
  if (stars) text = text.replace(STRONG_STARS, '<strong>$1</strong>');
  if (underscores) text = text.replace(STRONG_UNDERSCORES, '<strong>$1</strong>');
  if (text.includes('~~')) text = text.replace(STRIKE, '<del>$1</del>');
  if (stars) text = text.replace(EM_STAR, '<em>$1</em>');
  if (underscores) text = text.replace(EM_UNDERSCORE, '<em>$1</em>');
  return text;
}

/**
 * Puts the set-aside pieces back in place of their markers.
 * @param {string} text
 * @param {InlineState} state
 * @returns {string}
 */
function restoreMarkers(text, state) {
  if (!text.includes(PLACEHOLDER)) return text;
  return text.replace(MARKER, (whole, kind, number) => {
    const i = Number(number);
    if (kind === 'C') return i < state.codes.length ? `<code>${state.codes[i]}</code>` : '';
    const tag = state.tags[i];
    if (!tag) return '';
    if (tag.label === undefined) return tag.html;
    // The label is rendered between stand-ins for the tags around it, so that its
    // emphasis sees the same neighbours as if the tags were there, and cannot
    // open inside the link and close outside it.
    const label = renderEmphasis(PLACEHOLDER + tag.label + PLACEHOLDER).slice(1, -1);
    return `${tag.html}${restoreMarkers(label, state)}</a>`;
  });
}

/**
 * Renders one line of text: a heading's text, a paragraph line, a table cell
 * or a list item's text.
 * @param {string} source
 * @returns {string}
 */
function renderInline(source) {
  /** @type {InlineState} */
  const state = { codes: [], tags: [] };
  let text = escapeHtml(source);

  if (text.includes('`'))
    text = text.replace(CODE_SPAN, (whole, content) => {
      state.codes.push(content);
      return `${PLACEHOLDER}C${state.codes.length - 1}${PLACEHOLDER}`;
    });

  // Addresses and alt texts were captured from escaped text; they are read
  // back to the source form and escaped exactly once for the attribute, so an
  // "&" in a query string reaches the browser as the "&" that was written.
  text = replaceBracketed(text, true, (alt, address) => {
    const src = safeUrl(unescapeHtml(address));
    if (src === null) return null;
    // An attribute holds no markup: a code span in the alt text counts as its plain text.
    const plainAlt = alt.replace(CODE_MARKER, (marker, number) => state.codes[Number(number)] ?? '');
    const altText = escapeHtml(unescapeHtml(plainAlt));
    return keepTag(state, `<img src="${src}" alt="${altText}" loading="lazy" />`);
  });

  text = replaceBracketed(text, false, (label, address) => {
    const href = safeUrl(unescapeHtml(address));
    if (href === null) return null;
    return keepTag(state, `<a href="${href}" target="_blank" rel="noreferrer noopener">`, label);
  });

  text = text.replace(BARE_URL, (address) => {
    const href = safeUrl(unescapeHtml(address));
    if (href === null) return address;
    return keepTag(state, `<a href="${href}" target="_blank" rel="noreferrer noopener">${address}</a>`);
  });

  return restoreMarkers(renderEmphasis(text), state);
}

// ---- Blocks ----------------------------------------------------------------

/**
 * A block renderer's result: the block's HTML, the index of the first line
 * after it, and for a code block that runs to the end, how to carry it on.
 * @typedef {{html: string, next: number, open?: OpenCode}} Block
 */

/**
 * What a top-level code block that runs to the end of the text keeps, so that
 * the same block with lines added is rendered from where it stopped: its
 * opening tags, the start of its closing fence, and the HTML of its finished
 * parts (a long block's parts but the last, whose lines can no longer change)
 * with how many lines they hold.
 * @typedef {{head: string, closing: string, done: string, doneLines: number}} OpenCode
 */

/**
 * How the renderer starts a code block (its language, if any, follows) and ends
 * it. Every block ends with its "复制" button (code-tools.js copies the code
 * element's text): written here, it is part of every rendering, so a block
 * drawn anew, grown in place or rendered whole ends the same, and the code
 * element stays the block's first child.
 */
export const CODE_BLOCK_START = '<pre class="code-block"><code';
export const CODE_BLOCK_END = '</code><button class="code-copy" type="button">复制</button></pre>';

/**
 * Fenced code block. The fence closes at the first line that starts (after up
 * to three whitespace) with the first three characters of the opening marker;
 * without one, the block runs to the end, and says how to carry on (`open`).
 *
 * Given `resume`, the block is the same block as before with lines added: its
 * lines before `resume.from` are known not to close it, and its finished parts
 * are taken as they are, so carrying on costs the lines added, not the block.
 * @param {string[]} lines
 * @param {number} start
 * @param {{open: OpenCode, from: number} | null} [resume]
 * @returns {Block}
 */
function renderCodeBlock(lines, start, resume = null) {
  const open = resume ? resume.open : codeBlockHead(lines[start]);
  const first = start + 1;
  let end = resume ? resume.from : first;
  while (end < lines.length && !closesFence(lines[end], open.closing)) end++;
  const closed = end < lines.length;
  let body;
  let done = '';
  let doneLines = 0;
  if (end - first <= CODE_PARTS_FROM) {
    body = escapeHtml(lines.slice(first, end).join('\n'));
  } else {
    // The parts depend on the line count only, so the finished parts of the
    // block before are the first parts of this one, as long as a line still
    // follows them: a closing fence on the old last line takes that line out
    // of the block, and the part before it may now be the last.
    if (resume && first + resume.open.doneLines < end) ({ done, doneLines } = resume.open);
    const parts = linesInParts(lines.slice(first + doneLines, end)).map(partHtml);
    const last = /** @type {string} */ (parts.pop());
    done += parts.join('');
    doneLines += parts.length * CODE_PART_LINES;
    body = done + last;
  }
  return {
    html: `${open.head}${body}${CODE_BLOCK_END}`,
    next: closed ? end + 1 : end,
    ...(closed ? {} : { open: { head: open.head, closing: open.closing, done, doneLines } }),
  };
}

/**
 * The opening tags of the code block that a fence line opens, and the start
 * of the line that closes it.
 * @param {string} line a line for which isFence holds
 * @returns {OpenCode}
 */
function codeBlockHead(line) {
  const { marker, info } = fenceMarker(line);
  const attr = info ? ` class="language-${escapeHtml(info)}"` : '';
  return { head: `${CODE_BLOCK_START}${attr}>`, closing: marker.slice(0, 3), done: '', doneLines: 0 };
}

/**
 * Whether a line closes a fence whose closing marker is `closing`.
 * @param {string} line
 * @param {string} closing
 */
function closesFence(line, closing) {
  return line.slice(matchOf(FENCE_INDENT, line)[0].length).startsWith(closing);
}

/**
 * One part of a long code block, its text escaped.
 * @param {string} text
 */
function partHtml(text) {
  return `${CODE_PART_OPEN}${escapeHtml(text)}${CODE_PART_CLOSE}`;
}

/**
 * ATX heading; a closing run of "#" is dropped.
 * @param {string} line a line that HEADING matches
 * @returns {string}
 */
function renderHeading(line) {
  const m = matchOf(HEADING, line);
  const level = m[1].length;
  let text = m[2].trimEnd();
  let end = text.length;
  while (end > 0 && text[end - 1] === '#') end--;
  text = text.slice(0, end).trimEnd();
  return `<h${level}>${renderInline(text)}</h${level}>`;
}

/**
 * Blockquote: quote lines and lazy continuation lines (any non-blank line that
 * is no list item), rendered again as Markdown one level deeper.
 * @param {string[]} lines
 * @param {number} start
 * @param {RenderContext} context
 * @param {number} depth
 * @returns {Block}
 */
function renderBlockquote(lines, start, context, depth) {
  const inner = [];
  let i = start;
  for (; i < lines.length; i++) {
    const line = lines[i];
    if (isBlockquote(line)) {
      inner.push(line.slice(matchOf(BLOCKQUOTE_PREFIX, line)[0].length));
    } else if (i > start && !isBlank(line) && !isListItem(line)) {
      inner.push(line);
    } else {
      break;
    }
  }
  return { html: `<blockquote>\n${renderBlocks(inner, context, depth + 1)}\n</blockquote>`, next: i };
}

/**
 * Table: header, delimiter row (skipped), then rows while they hold a "|".
 * Every body row gets exactly as many cells as the header.
 * @param {string[]} lines
 * @param {number} start
 * @param {RenderContext} context its cell budget is charged for every cell drawn
 * @returns {Block}
 */
function renderTable(lines, start, context) {
  const header = splitRow(lines[start]);
  const columns = header.length;
  context.cellsLeft -= columns;
  const rows = [];
  let i = start + 2;
  for (; i < lines.length; i++) {
    const line = lines[i];
    if (isBlank(line) || !line.includes('|') || context.cellsLeft < columns) break;
    context.cellsLeft -= columns;
    const cells = splitRow(line);
    let row = '<tr>';
    for (let c = 0; c < columns; c++) row += `<td>${c < cells.length ? renderInline(cells[c]) : ''}</td>`;
    rows.push(`${row}</tr>`);
  }
  const head = header.map((cell) => `<th>${renderInline(cell)}</th>`).join('');
  return {
    html: `<table>\n<thead>\n<tr>${head}</tr>\n</thead>\n<tbody>\n${rows.join('\n')}\n</tbody>\n</table>`,
    next: i,
  };
}

/**
 * List. The first line fixes the base indent, the kind (ordered or not) and,
 * for an ordered list, its start number. Items start at lines with an indent of
 * at most base + 1 and a marker of the same kind; a marker of the other kind
 * there starts a new list, so "- a" then "1. b" are two lists and numbered
 * steps split by a code block keep their numbers ("sane lists"). Deeper lines
 * belong to the current item and are rendered as Markdown, so nested lists come
 * from them. A blank line stays in the list only when a list item line follows
 * it that the list takes: at the base indent or deeper, and of the same kind
 * unless it is deep enough to nest.
 * @param {string[]} lines
 * @param {number} start
 * @param {RenderContext} context
 * @param {number} depth
 * @returns {Block}
 */
function renderList(lines, start, context, depth) {
  const first = matchOf(LIST_ITEM, lines[start]);
  const base = first[1].length;
  const ordered = first[3] !== undefined;
  /** An item line at most base + 1 deep starts an item; deeper ones nest. */
  const startsItem = (/** @type {RegExpExecArray} */ m) => m[1].length <= base + 1;
  const sameKind = (/** @type {RegExpExecArray} */ m) => (m[3] !== undefined) === ordered;
  /** @type {Array<{text: string, nested: string[]}>} */
  const items = [];
  let i = start;
  for (; i < lines.length; i++) {
    const line = lines[i];
    if (isBlank(line)) {
      const next = i + 1 < lines.length ? lines[i + 1] : '';
      const m = isBlank(next) ? null : LIST_ITEM.exec(next);
      if (!m || m[1].length < base || (startsItem(m) && !sameKind(m))) break;
      items[items.length - 1].nested.push('');
      continue;
    }
    const m = LIST_ITEM.exec(line);
    if (m && startsItem(m)) {
      if (!sameKind(m)) break;
      items.push({ text: m[4], nested: [] });
      continue;
    }
    const indent = indentOf(line);
    if (indent <= base) break;
    items[items.length - 1].nested.push(line.slice(Math.min(indent, base + 2)));
  }
  const html = items.map((item) => {
    const nested = item.nested.length > 0 ? renderBlocks(item.nested, context, depth + 1) : '';
    return `<li>${renderInline(item.text)}${nested ? `\n${nested}` : ''}</li>`;
  });
  if (!ordered) return { html: `<ul>\n${html.join('\n')}\n</ul>`, next: i };
  // Up to nine digits, so the number is exact; "007." starts at 7.
  const number = Number(first[3]);
  const open = number === 1 ? '<ol>' : `<ol start="${number}">`;
  return { html: `${open}\n${html.join('\n')}\n</ol>`, next: i };
}

/**
 * Paragraph: lines up to a blank line or a line that starts another kind of
 * block (a table header does not). Each line becomes a line of the paragraph.
 * @param {string[]} lines
 * @param {number} start
 * @returns {Block}
 */
function renderParagraph(lines, start) {
  const parts = [renderInline(lines[start].trim())];
  let i = start + 1;
  for (; i < lines.length; i++) {
    const line = lines[i];
    if (
      isBlank(line) ||
      isFence(line) ||
      isThematicBreak(line) ||
      isBlockquote(line) ||
      isListItem(line) ||
      HEADING_START.test(line)
    ) {
      break;
    }
    parts.push(renderInline(line.trim()));
  }
  return { html: `<p>${parts.join('<br />')}</p>`, next: i };
}

/**
 * Content nested deeper than MAX_NESTING: every run of non-blank lines is shown
 * as one paragraph, so nothing is lost and the work stays linear.
 * @param {string[]} lines
 * @returns {string}
 */
function renderFlat(lines) {
  const blocks = [];
  let parts = [];
  for (const line of lines) {
    if (isBlank(line)) {
      if (parts.length > 0) blocks.push(`<p>${parts.join('<br />')}</p>`);
      parts = [];
    } else {
      parts.push(renderInline(line.trim()));
    }
  }
  if (parts.length > 0) blocks.push(`<p>${parts.join('<br />')}</p>`);
  return blocks.join('\n');
}

/**
 * What one call of renderMarkdown shares between its nested levels.
 * @typedef {{cellsLeft: number}} RenderContext
 */

/**
 * The block that starts at line i, or null when line i is blank (it is skipped).
 * @param {string[]} lines
 * @param {number} i
 * @param {RenderContext} context
 * @param {number} depth
 * @returns {Block | null}
 */
function blockAt(lines, i, context, depth) {
  const line = lines[i];
  if (isBlank(line)) return null;
  if (isFence(line)) return renderCodeBlock(lines, i);
  if (isThematicBreak(line)) return { html: '<hr />', next: i + 1 };
  if (HEADING.test(line)) return { html: renderHeading(line), next: i + 1 };
  if (isBlockquote(line)) return renderBlockquote(lines, i, context, depth);
  if (
    line.includes('|') &&
    i + 1 < lines.length &&
    isTableDelimiter(lines[i + 1]) &&
    splitRow(line).length <= context.cellsLeft
  ) {
    return renderTable(lines, i, context);
  }
  if (isListItem(line)) return renderList(lines, i, context, depth);
  return renderParagraph(lines, i);
}

/**
 * Renders a list of lines as blocks joined by line feeds.
 * @param {string[]} lines
 * @param {RenderContext} context
 * @param {number} depth how many blockquotes and list items enclose these lines
 * @returns {string}
 */
function renderBlocks(lines, context, depth) {
  if (depth > MAX_NESTING) return renderFlat(lines);
  // Concatenated rather than joined: a join copies the whole nested HTML once
  // per level, which made deeply nested answers slow to build.
  let html = '';
  let i = 0;
  while (i < lines.length) {
    const block = blockAt(lines, i, context, depth);
    if (block === null) {
      i++;
      continue;
    }
    html = html === '' ? block.html : `${html}\n${block.html}`;
    i = block.next;
  }
  return html;
}

/**
 * The source as the renderer reads it: line ends made line feeds, tabs made
 * four spaces, and NUL characters replaced by U+FFFD (as an HTML parser would
 * show them), so that no answer can forge the markers used while rendering a
 * line. Each character is replaced on its own (a carriage return with the line
 * feed after it), so the form of a prefix is a prefix of the form of the whole.
 * @param {unknown} source
 * @returns {string}
 */
export function normalizeSource(source) {
  return toText(source)
    .replace(/\r\n?/g, '\n')
    .replace(/\t/g, '    ')
    .replace(/\u0000/g, '\uFFFD');
}

/**
 * One top-level block of an answer: its HTML, its first line, the line after
 * it, the table cells still allowed after it, and for a code block that runs to
 * the end of the text, how to carry it on.
 * @typedef {{html: string, start: number, next: number, cellsLeft: number, open?: OpenCode}} TopBlock
 */

/**
 * The top-level blocks of normalised lines from line `from` on, with the table
 * cells still allowed there. Joined with "\n", the blocks from line 0 with the
 * whole budget are exactly renderMarkdown of the text; a caller that knows the
 * blocks before `from` cannot change renders only the rest.
 * @param {string[]} lines
 * @param {number} [from]
 * @param {number} [cellsLeft]
 * @returns {TopBlock[]}
 */
export function renderTopBlocks(lines, from = 0, cellsLeft = MAX_TABLE_CELLS) {
  const context = { cellsLeft };
  /** @type {TopBlock[]} */
  const blocks = [];
  let i = from;
  while (i < lines.length) {
    const block = blockAt(lines, i, context, 0);
    if (block === null) {
      i++;
      continue;
    }
    blocks.push({ html: block.html, start: i, next: block.next, cellsLeft: context.cellsLeft, open: block.open });
    i = block.next;
  }
  return blocks;
}

/**
 * The top-level blocks from a code block that ran to the end of the text on,
 * once the text grew: lines before `from` are as they were (`from` is after
 * the block's fence line), later ones may be new. The block carries on from
 * where it stopped instead of being rendered again from its fence, and the
 * blocks after it, if it closed now, are rendered. The same as renderTopBlocks
 * from the block's first line.
 * @param {string[]} lines
 * @param {TopBlock} block
 * @param {number} from
 * @returns {TopBlock[]}
 */
export function continueOpenCode(lines, block, from) {
  if (!block.open) return renderTopBlocks(lines, block.start, block.cellsLeft);
  const code = renderCodeBlock(lines, block.start, { open: block.open, from });
  const carried = { html: code.html, start: block.start, next: code.next, cellsLeft: block.cellsLeft, open: code.open };
  return [carried, ...renderTopBlocks(lines, code.next, block.cellsLeft)];
}

/**
 * Renders an answer as an HTML fragment: the blocks joined by "\n", or "" when
 * the source holds no block. Never throws.
 * @param {unknown} source
 * @returns {string}
 */
export function renderMarkdown(source) {
  return renderBlocks(normalizeSource(source).split('\n'), { cellsLeft: MAX_TABLE_CELLS }, 0);
}

export default renderMarkdown;

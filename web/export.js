// Export: the board the page holds, saved as a Markdown file by the browser.
// Made here from what the page shows; the server writes nothing to disk.

/** @typedef {import('./board-model.js').Item} Item */

/** The line after an answer that stopped before its end. */
export const TEXT_UNFINISHED = '（未完成）';

/**
 * The board as Markdown: a title, then per item, newest first, its number,
 * time of arrival, question (as a quote, escaped so that it stays the plain text
 * the page shows) and answer as it was pushed, made safe to sit among other
 * records: see answerMarkdown. An answer the page shows as interrupted is
 * followed by TEXT_UNFINISHED, so the file does not pass a cut answer off as whole.
 * @param {Item[]} items
 * @param {(stamp: string) => string} formatStamp the time as the page shows it
 * @param {(item: Item) => boolean} [unfinished] whether the page shows the item's answer as interrupted
 * @returns {string}
 */
export function boardMarkdown(items, formatStamp, unfinished = () => false) {
  const parts = ['# 双机位显示端 · 问答记录', ''];
  for (const item of items) {
    const time = typeof item.receivedAt === 'string' ? formatStamp(item.receivedAt) : '';
    parts.push(`## 问题 ${item.index}${time ? `（${time}）` : ''}`, '');
    const question = item.question ? String(item.question) : '（本次未捕获到问题文本）';
    parts.push(...linesOf(question).map((line) => (line ? `> ${plainText(line)}` : '>')), '');
    parts.push(item.answer ? answerMarkdown(String(item.answer)) : '', '');
    if (unfinished(item)) parts.push(TEXT_UNFINISHED, '');
  }
  return `${parts.join('\n').trimEnd()}\n`;
}

/**
 * Lines as a Markdown reader splits them: at CR LF, LF and a bare CR alike (a bare
 * CR left in would end a quoted line for the reader, and what follows it would
 * stand outside the quote).
 * @param {string} text
 */
const linesOf = (text) => text.split(/\r\n|\r|\n/);

/** Characters that start inline markup anywhere in a line. */
const INLINE_MARKUP = /[\\`*_[\]|~]/g;
/** What starts a block at the head of a line: heading, quote, list, setext underline. */
const BLOCK_START = /^(\s*)([#>+=-]|\d+[.)])/;

/**
 * One line of plain text as Markdown that shows it as it is: markup characters are
 * escaped, `&` and `<` are written as entities, so no HTML, link or heading comes of it.
 * @param {string} line
 */
function plainText(line) {
  const escaped = line.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replace(INLINE_MARKUP, '\\$&');
  return escaped.replace(
    BLOCK_START,
    (_, space, start) => `${space}${start.replace(/^\d+/, '$&\\').replace(/^[#>+=-]/, '\\$&')}`,
  );
}

/**
 * A fence that opens a code block: up to three spaces, then three or more backticks
 * (with no backtick after them on the line) or tildes. Deeper ones are not taken for
 * fences: inside a list item a line indented four more is paragraph text, and
 * taking its lines for code would leave their HTML unescaped.
 */
const FENCE_OPEN = /^( {0,3})(`{3,}(?=[^`]*$)|~{3,})/;
/** An ATX heading: its hashes. */
const HEADING = /^( {0,3})(#{1,6})(?=[ \t]|$)/;
/** A line that, under a line of text, would underline it into a heading. */
const SETEXT_UNDERLINE = /^ {0,3}(=+|-+)[ \t]*$/;
/** Card headings are level 2; an answer's own start at level 3. */
const HEADING_SHIFT = 2;

/**
 * An answer's Markdown, fit to sit among other records in one file, line by line:
 * - line breaks are LF;
 * - outside code, its headings are moved two levels down (a heading "## 问题 9" in
 *   an answer is no record of its own), a setext underline is kept from making a
 *   heading, and `<` is written `&lt;` outside code spans, so its HTML shows as text
 *   in viewers that render HTML;
 * - a fence left open (an answer cut while streaming) is closed, so the code block
 *   does not swallow the older records. Code lines indented less than their fence
 *   are indented to it: a fence indented inside a list item keeps them in that item
 *   (else the item, and its code block, would end there, and the rest would be text
 *   to a reader while still code here), and a fence outside one strips that
 *   indentation anyway, so they show the same.
 * Indented code blocks are not recognised: their `<` shows as `&lt;`, the one thing
 * given up for never leaving HTML live.
 * @param {string} answer
 * @returns {string}
 */
export function answerMarkdown(answer) {
  const out = [];
  /** @type {{indent: number, run: string} | null} */
  let fence = null;
  let previousText = false;
  // A backtick run left unpaired earlier in the paragraph: no span is trusted.
  let looseBackticks = false;
  for (const line of linesOf(answer)) {
    if (fence) {
      const indent = line.length - line.trimStart().length;
      const padded = line.trim() && indent < fence.indent ? ' '.repeat(fence.indent - indent) + line.trimStart() : line;
      out.push(padded);
      // A closing fence as CommonMark readers take it: at least the opening run of
      // the same character, then only spaces. A line a reader keeps inside the code
      // must not end it here, or the fence would never be closed below and would
      // swallow the older records.
      const rest = padded.trimStart();
      const sameRun = fence.run[0] === '`' ? /^`*[ \t]*$/ : /^~*[ \t]*$/;
      if (
        padded.length - rest.length - fence.indent <= 3 &&
        rest.startsWith(fence.run) &&
        sameRun.test(rest.slice(fence.run.length))
      )
        fence = null;
      previousText = false;
      continue;
    }
    const open = FENCE_OPEN.exec(line);
    if (open) {
      fence = { indent: open[1].length, run: open[2] };
      out.push(line);
      previousText = false;
      looseBackticks = false;
      continue;
    }
    if (previousText && SETEXT_UNDERLINE.test(line)) {
      // "===" under text would make it a heading; "---" too, or else a rule. The
      // escaped "===" stays a line of text, which a "---" below would underline in turn.
      const equals = line.trimStart().startsWith('=');
      out.push(equals ? `\\${line.trimStart()}` : `\n${line}`);
      previousText = equals;
      continue;
    }
    let escaped = escapeAll(line);
    if (!looseBackticks) ({ text: escaped, loose: looseBackticks } = escapeHtmlOutsideCode(line));
    if (!line.trim()) looseBackticks = false;
    const text = escaped.replace(
      HEADING,
      (_, space, hashes) => space + '#'.repeat(Math.min(6, hashes.length + HEADING_SHIFT)),
    );
    out.push(text);
    previousText = text.trim() !== '';
  }
  if (fence) out.push(' '.repeat(fence.indent) + fence.run);
  return out.join('\n');
}

/**
 * `<` as `&lt;` except inside code spans on the line. A span is a run of backticks
 * up to the next run of the same length. Only spans a reader surely sees as spans
 * are kept as they are: within the line, not after a backslash, with no `[`, `://`
 * or `www.` before them (a link or a bare URL takes the backtick first) and no `|`
 * inside (a table cell ends there). Anything else is escaped: `&lt;` in code that
 * was not taken for code shows as such, while HTML taken for code would be live.
 * A run left unpaired may pair with one on a later line of the paragraph, so
 * `loose` tells the caller to trust no span again before a blank line.
 * @param {string} line
 * @returns {{text: string, loose: boolean}}
 */
function escapeHtmlOutsideCode(line) {
  let out = '';
  let at = 0;
  const runs = /`+/g;
  /** @type {RegExpExecArray | null} */
  let open;
  while ((open = runs.exec(line))) {
    const before = line.slice(at, open.index);
    // Past the first run that is not surely a span, how a reader pairs the rest is
    // not followed here: the rest of the line is escaped.
    if (before.endsWith('\\') || /\[|:\/\/|www\./.test(before))
      return { text: out + escapeAll(line.slice(at)), loose: true };
    const closer = new RegExp(`(?<!\`)${open[0]}(?!\`)`, 'g');
    closer.lastIndex = open.index + open[0].length;
    const close = closer.exec(line);
    if (!close || line.slice(open.index, close.index).includes('|'))
      return { text: out + escapeAll(line.slice(at)), loose: true };
    out += before.replaceAll('<', '&lt;') + line.slice(open.index, close.index + close[0].length);
    at = close.index + close[0].length;
    runs.lastIndex = at;
  }
  return { text: out + escapeAll(line.slice(at)), loose: false };
}

/** @param {string} text */
const escapeAll = (text) => text.replaceAll('<', '&lt;');

/**
 * Saves text as a file through the browser's own download.
 * @param {string} name
 * @param {string} text
 */
export function saveText(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has its own copy once started.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// The parts rule of long code blocks, in one place: the renderer writes the
// parts (markdown.js), a growing answer keeps them in step in the page
// (answer-view.js) and the colouring paints the parts near the screen
// (code-highlight.js). Pure: nothing on the page is touched, nothing is imported.

/**
 * Code blocks of more lines than this hold their lines in parts of
 * CODE_PART_LINES lines, each a block element of its own. The browser lays out
 * the lines of one block element together, so text added to a block of a
 * thousand lines would cost the layout of a thousand lines; in parts, a growing
 * block costs the layout of its last part. And the browser paints every
 * coloured line on the screen again at each change of the page, so the colours
 * are given to the parts on the screen only (code-highlight.js): small parts
 * keep that close to the lines shown. Shorter blocks stay one text.
 */
export const CODE_PARTS_FROM = 50;
export const CODE_PART_LINES = 25;

/** The class of a part's element. */
export const CODE_PART_CLASS = 'code-part';

/** How a part of a long code block starts and ends. */
export const CODE_PART_OPEN = `<span class="${CODE_PART_CLASS}">`;
export const CODE_PART_CLOSE = '</span>';

/**
 * Lines cut into runs of CODE_PART_LINES, each but the last ending with its
 * line feed; joined, they are the lines' text.
 * @param {string[]} lines
 * @returns {string[]}
 */
export function linesInParts(lines) {
  const parts = [];
  for (let i = 0; i < lines.length; i += CODE_PART_LINES) {
    const end = Math.min(i + CODE_PART_LINES, lines.length);
    parts.push(lines.slice(i, end).join('\n') + (end < lines.length ? '\n' : ''));
  }
  return parts;
}

/**
 * The text of a code block's parts: null for a block of at most
 * CODE_PARTS_FROM lines (it stays one text), otherwise linesInParts. The parts
 * depend on the line count only, so a block grown line by line has the parts
 * of the same block rendered whole.
 * @param {string[]} lines
 * @returns {string[] | null}
 */
export function codeParts(lines) {
  return lines.length <= CODE_PARTS_FROM ? null : linesInParts(lines);
}

/**
 * Whether `text` starts with `prefix`. The same as text.startsWith(prefix),
 * but equal strings are compared in bulk where startsWith goes a character at
 * a time: a growing answer or code block is checked against its last text at
 * every piece, and at 50 KB that was a tenth of a millisecond each time.
 * @param {string} text
 * @param {string} prefix
 */
export function extendsText(text, prefix) {
  return text.length >= prefix.length && text.slice(0, prefix.length) === prefix;
}

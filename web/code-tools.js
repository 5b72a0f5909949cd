// Code blocks for phones and for copying: the "复制" button that the renderer
// puts in every block (markdown.js), and the "代码换行" switch in the menu.
//
// Copying must work where the page is opened from a LAN address over plain
// http: that is no secure context, so navigator.clipboard does not exist
// there, and the copy goes through the older copy command instead.

import { watchPartsLeftBelow } from './highlight-nearness.js';

const WRAP_KEY = 'corvelanter.codeWrap';

/** Code wraps by default where about 25 columns fit: a phone held upright. */
const WRAP_BY_DEFAULT = '(max-width: 600px)';

/** How long the button says what happened before it reads "复制" again. */
const COPY_NOTE_MS = 1500;

const TEXT_COPY = '复制';
const TEXT_COPIED = '已复制';
const TEXT_COPY_FAILED = '复制失败';

// ---- Copying -----------------------------------------------------------------

/**
 * Copies through the copy command: the page's copy event puts the text on the
 * clipboard as it is. A selected text area holds the same text for browsers
 * that copy the selection whatever the event says.
 * @param {string} text
 * @returns {boolean} whether the browser copied it
 */
function copyByCommand(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.className = 'copy-source';
  area.setAttribute('aria-hidden', 'true');
  let written = false;
  /** @param {ClipboardEvent} event */
  const onCopy = (event) => {
    if (!event.clipboardData) return;
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
    written = true;
  };
  const focused = document.activeElement;
  document.body.append(area);
  area.focus({ preventScroll: true });
  area.setSelectionRange(0, text.length);
  document.addEventListener('copy', onCopy, true);
  try {
    return document.execCommand('copy') || written;
  } catch {
    return false;
  } finally {
    document.removeEventListener('copy', onCopy, true);
    area.remove();
    if (focused instanceof HTMLElement) focused.focus({ preventScroll: true });
  }
}

/**
 * Puts the text on the clipboard exactly, a last empty line included.
 * @param {string} text
 * @returns {Promise<boolean>}
 */
export async function copyText(text) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      // Refused (no permission, the page not focused): the command may still work.
    }
  }
  return copyByCommand(text);
}

/**
 * The text a code block shows, as its source had it. The code element holds
 * the lines joined by line feeds, so a last empty line is a final line feed;
 * the page's own selection would drop it.
 * @param {Element} pre
 */
function codeTextOf(pre) {
  return pre.querySelector(':scope > code')?.textContent ?? '';
}

/** @type {WeakMap<Element, ReturnType<typeof setTimeout>>} */
const noteTimers = new WeakMap();

/**
 * @param {HTMLButtonElement} button
 * @param {string} note
 */
function sayOnButton(button, note) {
  button.textContent = note;
  clearTimeout(noteTimers.get(button));
  noteTimers.set(
    button,
    setTimeout(() => {
      button.textContent = TEXT_COPY;
    }, COPY_NOTE_MS),
  );
}

/**
 * Copies a block's code when its button is pressed; one listener for every
 * block on the board, so blocks drawn anew need nothing.
 * @param {HTMLElement} board
 */
function bindCopyButtons(board) {
  board.addEventListener('click', (event) => {
    const target = /** @type {Element} */ (event.target);
    const button = target.closest('button.code-copy');
    const pre = button?.closest('pre.code-block');
    if (!(button instanceof HTMLButtonElement) || !pre) return;
    copyText(codeTextOf(pre)).then((copied) => sayOnButton(button, copied ? TEXT_COPIED : TEXT_COPY_FAILED));
  });
}

// ---- Wrapping ----------------------------------------------------------------

/** @returns {'on' | 'off' | null} the reader's choice, or null for the default */
function storedWrap() {
  try {
    const value = window.localStorage.getItem(WRAP_KEY);
    return value === 'on' || value === 'off' ? value : null;
  } catch {
    return null;
  }
}

/** @param {'on' | 'off'} value */
function storeWrap(value) {
  try {
    window.localStorage.setItem(WRAP_KEY, value);
  } catch {
    // Storage full or switched off: the choice holds until the page is left.
  }
}

/**
 * Binds the "代码换行" switch. A choice is kept on the root element as
 * data-code-wrap, which styles.css reads; without one, code wraps on narrow
 * windows only, so turning a phone changes it.
 * @param {HTMLElement} toggle
 */
function bindWrapSwitch(toggle) {
  const root = document.documentElement;
  const narrow = window.matchMedia(WRAP_BY_DEFAULT);
  const wraps = () => (root.dataset.codeWrap ? root.dataset.codeWrap === 'on' : narrow.matches);
  const show = () => toggle.setAttribute('aria-checked', String(wraps()));
  const stored = storedWrap();
  if (stored) root.dataset.codeWrap = stored;
  show();
  narrow.addEventListener('change', show);
  toggle.addEventListener('click', () => {
    const next = wraps() ? 'off' : 'on';
    root.dataset.codeWrap = next;
    storeWrap(next);
    show();
    // The blocks changed height without a scroll: parts may have come into view.
    watchPartsLeftBelow();
  });
}

/**
 * @param {{board: HTMLElement, wrapToggle: HTMLElement}} targets
 */
export function bindCodeTools({ board, wrapToggle }) {
  bindCopyButtons(board);
  bindWrapSwitch(wrapToggle);
}

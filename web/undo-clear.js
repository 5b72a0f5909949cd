// The offer to undo a clear: for as long as the server keeps the cleared board
// (10 s), a small bar at the bottom says the board was cleared and holds an
// "撤销" button. The undo is the server's (POST api/clear/undo): it puts the
// cleared items back below anything that arrived since, and the board comes
// back through the event stream like any change.

/** How long the offer stays, from the click on 清屏: the server's window starts later, at the clear itself. */
export const UNDO_WINDOW_MS = 10000;

const TEXT_CLEARED = '已清屏';
const TEXT_UNDO = '撤销';
const TEXT_UNDO_FAILED = '撤销失败：';

/**
 * @typedef {object} UndoOffer
 * @property {HTMLElement} bar
 * @property {HTMLButtonElement} button
 * @property {ReturnType<typeof setTimeout> | undefined} timer
 */

/** @type {UndoOffer | null} */
let offer = null;

/**
 * @param {(text: string) => void} onFailure shows why an undo failed
 * @param {() => Promise<void>} onUndone redraws the board after an undo
 * @returns {UndoOffer}
 */
function makeOffer(onFailure, onUndone) {
  const bar = document.createElement('div');
  bar.className = 'undo-bar';
  bar.id = 'undo-bar';
  bar.setAttribute('role', 'status');
  bar.hidden = true;
  const text = document.createElement('span');
  text.textContent = TEXT_CLEARED;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'button primary';
  button.id = 'undo-clear';
  button.textContent = TEXT_UNDO;
  button.title = '恢复刚刚清空的问题与答案';
  bar.append(text, button);
  document.body.append(bar);
  const made = { bar, button, timer: undefined };
  button.addEventListener('click', () => undo(made, onFailure, onUndone));
  return made;
}

/** @param {UndoOffer} made */
function withdraw(made) {
  clearTimeout(made.timer);
  made.timer = undefined;
  made.bar.hidden = true;
}

/**
 * @param {UndoOffer} made
 * @param {(text: string) => void} onFailure
 * @param {() => Promise<void>} onUndone
 */
async function undo(made, onFailure, onUndone) {
  made.button.disabled = true;
  try {
    const response = await fetch('api/clear/undo', { method: 'POST' });
    const reply = await response.json();
    if (!response.ok) throw new Error(typeof reply?.error === 'string' ? reply.error : `HTTP ${response.status}`);
    withdraw(made);
    await onUndone();
  } catch (error) {
    withdraw(made);
    onFailure(TEXT_UNDO_FAILED + (error instanceof Error ? error.message : String(error)));
  } finally {
    made.button.disabled = false;
  }
}

/**
 * Offers the undo until UNDO_WINDOW_MS after the click on 清屏.
 * @param {(text: string) => void} onFailure
 * @param {() => Promise<void>} onUndone
 * @param {number} clickedAt performance.now() of the click
 */
export function offerUndo(onFailure, onUndone, clickedAt) {
  offer ??= makeOffer(onFailure, onUndone);
  const made = offer;
  clearTimeout(made.timer);
  made.bar.hidden = false;
  made.timer = setTimeout(() => withdraw(made), Math.max(0, clickedAt + UNDO_WINDOW_MS - performance.now()));
}

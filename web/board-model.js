// The board model: the board as the page holds it, read from whole boards and
// moved on by changes. Pure: no page, no network, no clock; node imports it as
// it is, and the drawing and the stream follower build on it.
//
// A change is applied in place and says what it touched (the position of one
// item, the list, or the accept switch), so the drawing can redraw only that;
// one that does not fit the board says so with null, and the follower then
// starts again from a whole board.

/**
 * @typedef {object} Item
 * @property {string} [id]
 * @property {number} index
 * @property {string} question
 * @property {string} answer
 * @property {boolean} [streaming]
 * @property {string} receivedAt
 */

/**
 * @typedef {object} Snapshot
 * @property {boolean} accepting
 * @property {number} sequence
 * @property {string} updatedAt
 * @property {Item | null} current
 * @property {Item[]} items
 */

/**
 * A board as the client holds it: the snapshot's fields that it reads.
 * @typedef {object} Board
 * @property {boolean} accepting
 * @property {number} sequence
 * @property {string} updatedAt
 * @property {Item[]} items
 */

/**
 * What a change touched: the position of the one item it changed, 'board' for
 * the list, 'switch' for the accept switch.
 * @typedef {number | 'board' | 'switch'} Touched
 */

/**
 * One change as the stream sends it; every field is checked before use.
 * @typedef {Record<string, any>} Change
 */

/**
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * Card key: an item pushed with an id keeps its key while its answer streams;
 * one pushed without is told apart by its number and time of arrival.
 * @param {Item} item
 * @returns {string}
 */
export function keyOf(item) {
  if (typeof item.id === 'string' && item.id !== '') return `id:${item.id}`;
  return `at:${item.index}:${item.receivedAt}`;
}

/**
 * Reads a snapshot into a board, or null when it is no object.
 * @param {unknown} payload
 * @returns {Board | null}
 */
export function boardOf(payload) {
  if (!isObject(payload)) return null;
  const sequence = Number(payload.sequence);
  /** @type {unknown[]} */
  let items = [];
  if (Array.isArray(payload.items)) items = payload.items;
  else if (payload.current) items = [payload.current];
  return {
    accepting: Boolean(payload.accepting),
    sequence: Number.isNaN(sequence) ? 0 : sequence,
    updatedAt: payload.updatedAt ? String(payload.updatedAt) : '',
    // A stray non-object in the list would stop every later redraw; it is skipped.
    items: /** @type {Item[]} */ (items.filter(isObject)),
  };
}

/**
 * A time stamp as nanoseconds since 1970, or null when it is none. The server
 * writes up to nine digits of fraction, more than a Date keeps.
 * @param {string} stamp
 * @returns {bigint | null}
 */
export function stampNanos(stamp) {
  const parts = /^(.+T\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)$/.exec(stamp);
  if (!parts) return null;
  const millis = Date.parse(parts[1] + parts[3]);
  if (Number.isNaN(millis)) return null;
  return BigInt(millis) * 1000000n + BigInt((parts[2] ?? '').padEnd(9, '0'));
}

/**
 * Orders two boards by what only ever grows: the count of new items, then the
 * time of the last change. Negative when `a` is the older.
 * @param {{sequence: number, updatedAt: string}} a
 * @param {{sequence: number, updatedAt: string}} b
 * @returns {number}
 */
export function compareBoards(a, b) {
  if (a.sequence !== b.sequence) return a.sequence - b.sequence;
  const x = stampNanos(a.updatedAt);
  const y = stampNanos(b.updatedAt);
  if (x === null || y === null || x === y) return 0;
  return x < y ? -1 : 1;
}

/**
 * How one change acts on the board, by its op. Each returns what it touched,
 * or null when the change does not fit the board. The server's list of ops
 * (src/board/change_ops.hpp) is the other side of this table;
 * tests/js/change-ops.test.mjs holds the two together.
 * @type {Readonly<Record<string, (board: Board, change: Change) => Touched | null>>}
 */
export const CHANGE_OPS = Object.freeze({
  add(board, change) {
    if (!isObject(change.item)) return null;
    board.items.unshift(/** @type {Item} */ (change.item));
    if (change.dropOldest === true) board.items.pop();
    return 'board';
  },
  update(board, change) {
    const held = board.items[change.at];
    if (!held || !isObject(change.item) || change.item.id !== held.id) return null;
    board.items[change.at] = /** @type {Item} */ (change.item);
    return change.at;
  },
  append(board, change) {
    const held = board.items[change.at];
    if (!held || typeof change.id !== 'string' || change.id !== held.id || typeof change.text !== 'string') return null;
    board.items[change.at] = {
      ...held,
      answer: `${held.answer ?? ''}${change.text}`,
      streaming: change.streaming === true,
    };
    return change.at;
  },
  clear(board) {
    board.items = [];
    return 'board';
  },
  accepting(board, change) {
    if (typeof change.accepting !== 'boolean') return null;
    board.accepting = change.accepting;
    return 'switch';
  },
});

/**
 * Applies a change to the board in place, stamping the board with the
 * change's sequence and time.
 * @param {Board} board
 * @param {Change} change
 * @returns {Touched | null} what it touched, or null when it does not fit (the board is then as it was)
 */
export function applyChange(board, change) {
  const op = Object.hasOwn(CHANGE_OPS, change.op) ? CHANGE_OPS[change.op] : undefined;
  if (!op || typeof change.sequence !== 'number' || typeof change.updatedAt !== 'string') return null;
  if (change.at !== undefined && !Number.isInteger(change.at)) return null;
  const touched = op(board, change);
  if (touched === null) return null;
  board.sequence = change.sequence;
  board.updatedAt = change.updatedAt;
  return touched;
}

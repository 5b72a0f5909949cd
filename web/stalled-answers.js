// Answers that stopped growing. The server keeps an item marked streaming until
// the assistant sends its last piece, and an assistant that crashed, or that
// was refused while the board was cleared and then got its items back by an
// undo, never sends it: the card would say "生成中" for good. So the page
// counts from each piece, and a card marked streaming that gets none for
// STALL_AFTER_MS is shown as interrupted until its next piece. Nothing of this
// reaches the server: it is the page's reading of silence, and the item stays
// as the assistant left it.

/**
 * How long a streaming answer may go without a piece before it is shown as
 * interrupted. The assistant's pauses while a model thinks or a tool runs last
 * a few seconds; twenty is well past them, and short enough that a reader does
 * not wait long for an answer that will not come.
 */
export const STALL_AFTER_MS = 20000;

/**
 * @typedef {object} StallWatch
 * @property {(key: string) => void} piece a card marked streaming was drawn with a new piece (or first shown)
 * @property {(key: string) => void} settled the card stopped streaming or left the board
 * @property {(key: string) => boolean} isStalled whether the card is shown as interrupted
 */

/**
 * A watch over the streaming cards, by card key. `onChange` hears when a card
 * becomes interrupted (after `after` ms without a piece) and when it is no
 * longer: a piece brought it back, or it settled.
 * @param {(key: string, stalled: boolean) => void} onChange
 * @param {number} [after]
 * @returns {StallWatch}
 */
export function createStallWatch(onChange, after = STALL_AFTER_MS) {
  /** @type {Map<string, {timer: ReturnType<typeof setTimeout>, stalled: boolean}>} */
  const cards = new Map();

  /** @param {string} key */
  const stall = (key) => {
    const card = cards.get(key);
    if (!card || card.stalled) return;
    card.stalled = true;
    onChange(key, true);
  };

  return {
    piece(key) {
      const card = cards.get(key);
      if (card) clearTimeout(card.timer);
      cards.set(key, { timer: setTimeout(() => stall(key), after), stalled: false });
      if (card?.stalled) onChange(key, false);
    },
    settled(key) {
      const card = cards.get(key);
      if (!card) return;
      clearTimeout(card.timer);
      cards.delete(key);
      if (card.stalled) onChange(key, false);
    },
    isStalled(key) {
      return cards.get(key)?.stalled === true;
    },
  };
}

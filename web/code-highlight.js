// Colouring fenced code blocks that name a language. The colours come from
// highlight.js, run in a worker (highlight-worker.js) so that no text, however
// it was built, holds up the page. The worker answers with runs of text and
// their kinds, and the page colours its own text by their offsets with the
// browser's custom highlights (CSS.highlights and ::highlight() in
// styles.css): the answer's elements stay exactly what the renderer made, no
// markup from the library reaches the page, and a growing answer's kept
// blocks, its caret and a reader's selection are left alone.
//
// This module decides what is asked for and when colours are given; three
// modules of one concern each do the rest, and know nothing of one another's
// state: the worker queue and its giving up (highlight-queue.js), watching what
// is near the screen (highlight-nearness.js) and painting (highlight-paint.js).
// The queue and the watching report back through the callbacks given below.
//
// Only what the renderer drew anew is looked at: a finished block is coloured
// once and keeps its colours. The open code block of a streaming answer keeps
// its element and its text, which grows at the end (answer-view.js);
// it is asked for again with its newest text, and its colours so far stay where
// they are (offsets into the same leading text stay right). Only the runs that
// changed are painted again, so the script's work per piece does not grow with
// the block. The new colours of a streaming answer's blocks are painted with
// its next piece's drawing (or after HELD_COLOURS_MS), not in a frame of their
// own. Once the block stops growing it is coloured whole once more, so it ends
// with exactly the colours a fresh page gives it.
//
// Only the blocks on or near the screen hold their runs; the others keep them
// aside until they come near again. A long block holds its lines in parts
// (code-parts.js), and of those only the parts on the screen hold their runs.
// A long block that grows below the screen is not sent to the worker at each
// piece: its new lines are coloured once a part holding some of them is on the
// screen (at once when a piece adds lines to the part on the screen as well as
// below it), and the whole block once it stops growing.
//
// Without custom highlights or workers, or when the worker cannot start, the
// blocks stay plain and the rest of the page works as before.

import { isPainted, paint, paintsInto, unpaint } from './highlight-paint.js';
import {
  answeredGrownFrom,
  connectQueue,
  dequeue,
  enqueue,
  queueBroken,
  queuedCount,
  sendNext,
  staysPlain,
} from './highlight-queue.js';
import {
  connectNearness,
  newTextOffScreen,
  partNear,
  stopWaitingForEndShown,
  sweepDetachedWatches,
  waitForEndShown,
  watchNearness,
  watchParts,
  watchPartsLeftBelow,
} from './highlight-nearness.js';

/** @typedef {import('./highlight-paint.js').StyleRange} StyleRange */

/**
 * How long the colours of a streaming answer's newest text may wait for the
 * answer's next piece. They are painted with that piece's drawing: a change of
 * colours is a frame of its own, in which the browser paints every coloured
 * line on the screen again, so painting them as they come cost each piece a
 * second frame. A stream at the pace docs/api.md recommends (ten pieces a
 * second) brings its next piece within this; a slower one, or a pause, has
 * its colours painted when this runs out.
 */
export const HELD_COLOURS_MS = 150;

/** The code elements the renderer makes for a fence with a language. */
const CODE_SELECTOR = 'pre.code-block > code[class^="language-"]';

/**
 * The language a code element's class names ("language-python"), lower case.
 * @param {Element} code
 */
export function languageOf(code) {
  const name = [...code.classList].find((c) => c.startsWith('language-'));
  return name ? name.slice('language-'.length).toLowerCase() : '';
}

/** What the page's colouring holds; one per page. */
const highlighter = {
  /** switched off by the page address (a debugging aid) */
  enabled: true,
  /** @type {Map<HTMLElement, {text: string, ranges: StyleRange[]}>} colours of streaming answers' blocks waiting for the answer's next drawing */
  held: new Map(),
  /** @type {ReturnType<typeof setTimeout> | undefined} paints the held colours when no drawing came */
  heldTimer: undefined,
  /** @type {WeakSet<Element>} elements already seen: coloured, waiting or left plain */
  seen: new WeakSet(),
  /** @type {Map<HTMLElement, {text: string, ranges: StyleRange[]}>} the colours known for each element on the page, and the text they are for */
  colours: new Map(),
  /** whether afterDrawing is due */
  afterDrawingAsked: false,
};

connectQueue({
  coloursOf: (code) => highlighter.colours.get(code),
  coloured: (code, text, ranges, growing) => {
    if (growing) holdColours(code, text, ranges);
    else colour(code, text, ranges);
  },
  leftPlain: (code) => {
    unpaint(code);
    highlighter.colours.delete(code);
    highlighter.held.delete(code);
  },
});

connectNearness({
  blockMoved: (code, near) => {
    const known = highlighter.colours.get(code);
    if (!known) return;
    if (!near) unpaint(code);
    else if (!isPainted(code)) paint(code, known.ranges, partNear);
  },
  partMoved: (code) => {
    const known = highlighter.colours.get(code);
    if (known && isPainted(code)) paint(code, known.ranges, partNear);
  },
  partLeftBelow: (code, part) => {
    const known = highlighter.colours.get(code);
    if (known && paintsInto(code, part)) paint(code, known.ranges, partNear);
  },
  waitingPartShown: (code) => highlightGrownCode(code),
});

/** @param {boolean} on */
export function setHighlighting(on) {
  highlighter.enabled = on;
}

/** How many code blocks wait for their colours (for the benchmark and tests). */
export function pendingHighlights() {
  return queuedCount() + highlighter.held.size;
}

function highlightsSupported() {
  return (
    typeof CSS !== 'undefined' &&
    'highlights' in CSS &&
    typeof Highlight === 'function' &&
    typeof StaticRange === 'function'
  );
}

/**
 * Takes away an element's colours and everything known or asked about them.
 * @param {HTMLElement} code
 */
function forget(code) {
  unpaint(code);
  highlighter.colours.delete(code);
  dequeue(code);
  highlighter.held.delete(code);
}

/**
 * Paints the colours held for the blocks of streaming answers that are still
 * on the page: in a drawing, or when no drawing came in time. The wait starts
 * again with the next colours held.
 */
function paintHeldColours() {
  clearTimeout(highlighter.heldTimer);
  highlighter.heldTimer = undefined;
  const held = [...highlighter.held];
  highlighter.held.clear();
  for (const [code, { text, ranges }] of held) if (code.isConnected) colour(code, text, ranges);
}

/**
 * Keeps the new colours of a streaming answer's block for its next drawing.
 * @param {HTMLElement} code
 * @param {string} text
 * @param {StyleRange[]} ranges
 */
function holdColours(code, text, ranges) {
  highlighter.held.set(code, { text, ranges });
  if (highlighter.heldTimer === undefined) highlighter.heldTimer = setTimeout(paintHeldColours, HELD_COLOURS_MS);
}

/** Forgets the colours of elements that have left the page. */
function sweepDetached() {
  for (const code of [...highlighter.colours.keys()]) {
    if (code.isConnected) continue;
    unpaint(code);
    highlighter.colours.delete(code);
  }
  for (const code of [...highlighter.held.keys()]) if (!code.isConnected) highlighter.held.delete(code);
  sweepDetachedWatches();
}

/**
 * Gives an element its colours: painted at once unless it is known to be far
 * from the screen (what was just drawn is most likely on the screen, and a
 * growing block must not flash plain); the observer takes them away and gives
 * them back as the element moves.
 * @param {HTMLElement} code
 * @param {string} text the text the colours are for
 * @param {StyleRange[]} ranges
 */
function colour(code, text, ranges) {
  highlighter.colours.set(code, { text, ranges });
  if (watchNearness(code)) paint(code, ranges, partNear);
  else unpaint(code);
}

/**
 * Asks for the code blocks in the given elements that the highlighter has not
 * seen to be coloured. The blocks of a streaming answer (`growing`) have their
 * colours painted with the answer's next drawing, as a growing block does: the
 * tail of such an answer is mostly drawn anew at each piece.
 * @param {Iterable<Element>} elements elements the renderer has just drawn
 * @param {{growing?: boolean}} [options]
 */
export function highlightCodeIn(elements, { growing = false } = {}) {
  if (!highlighter.enabled || queueBroken() || !highlightsSupported()) return;
  paintHeldColours();
  for (const element of elements) {
    const codes = element.matches(CODE_SELECTOR) ? [element] : element.querySelectorAll(CODE_SELECTOR);
    for (const code of codes) considerCode(/** @type {HTMLElement} */ (code), growing);
  }
  askAfterDrawing();
}

function askAfterDrawing() {
  if (highlighter.afterDrawingAsked) return;
  highlighter.afterDrawingAsked = true;
  queueMicrotask(afterDrawing);
}

/**
 * Asks for new colours of a code element whose text grew in place (the open
 * block of a streaming answer), or, with `whole`, that stopped growing and is
 * to be coloured whole once more. Its colours so far stay until the answer.
 * @param {HTMLElement} code
 * @param {{whole?: boolean}} [options]
 */
export function highlightGrownCode(code, { whole = false } = {}) {
  if (!highlighter.enabled || queueBroken() || !highlightsSupported()) return;
  highlighter.seen.add(code);
  // Its colours for the text before this piece are painted with this drawing.
  paintHeldColours();
  const language = languageOf(code);
  if (language === '') return;
  watchParts(code);
  // It stopped growing: no more parts come that could be left unwatched.
  if (whole) watchPartsLeftBelow();
  // A long block that grows below the screen waits to be coloured until a part
  // holding its new text comes on the screen, or it stops growing: the
  // worker's answers for text no one sees would cost the page a message and a
  // paint at every piece (and reading its whole text, as below, a copy of it).
  if (!whole && newTextOffScreen(code, highlighter.colours.get(code)?.text.length ?? 0)) {
    waitForEndShown(code);
    return;
  }
  stopWaitingForEndShown(code);
  const text = code.textContent ?? '';
  if (text === '') return;
  if (staysPlain(code, language, text)) {
    forget(code);
    return;
  }
  const known = highlighter.colours.get(code);
  if (known?.text === text && !whole) return;
  // Asked again, it goes to the end: the newest asked is sent first.
  enqueue(code, { language, text, whole, growing: !whole });
  askAfterDrawing();
}

/**
 * Runs once the drawing that asked is done: a new card's body is painted before
 * the card is put on the page, so only then does "not on the page" mean "replaced".
 */
function afterDrawing() {
  highlighter.afterDrawingAsked = false;
  sweepDetached();
  sendNext();
}

/**
 * @param {HTMLElement} code
 * @param {boolean} growing
 */
function considerCode(code, growing) {
  if (highlighter.seen.has(code)) return;
  highlighter.seen.add(code);
  const language = languageOf(code);
  const text = code.textContent ?? '';
  if (language === '' || text === '') return;
  // Growing a text that was too slow makes it slower still: it stays plain.
  if (staysPlain(code, language, text)) return;
  watchParts(code);
  const earlier = answeredGrownFrom(language, text);
  if (earlier?.ranges) colour(code, earlier.text, earlier.ranges);
  if (earlier?.text === text) return;
  enqueue(code, { language, text, whole: false, growing });
}

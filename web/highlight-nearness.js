// Watching which code blocks, and which parts of long blocks, are near the
// screen. The browser reads every coloured run again whenever anything on the
// page changes, so a board of many coloured blocks would make every streamed
// piece dearer: only the blocks on or near the screen hold their runs, and of
// a long block only the parts on the screen (IntersectionObserver). A long
// block that grows below the screen waits to be coloured until a part holding
// its new text comes on the screen. The parts it adds there are not watched
// until the page scrolls, changes size or changes its text size, or the block
// stops growing: each element newly watched costs the page a frame.
//
// What to paint when something comes near or goes is the page's to say:
// code-highlight.js gives its callbacks (connectNearness).

import { CODE_PART_CLASS } from './code-parts.js';

/** How far above and below the screen a block keeps its colours: one screen each way. */
const COLOUR_MARGIN = '100% 0px';
/**
 * How far above and below the screen a part of a long block keeps its colours.
 * The browser paints every coloured line near the screen again at each change
 * of the page (a streamed piece, the caret), where plain text is left as it
 * was painted: so a long block holds the colours of the lines shown, and a part
 * coming into view takes them in the frame after.
 */
const PART_COLOUR_MARGIN = '0px';
/**
 * What is watched for nearness: the card around a block. A card's contents
 * are skipped by the browser while it is off the screen (content-visibility),
 * and an element inside skipped contents is not reported reliably.
 */
const NEAR_SCREEN_TARGET = '.card';

/**
 * What the page does when watched elements move.
 * @typedef {object} NearnessCallbacks
 * @property {(code: HTMLElement, near: boolean) => void} blockMoved a coloured block came near the screen or left it
 * @property {(code: HTMLElement, part: Element) => void} partMoved a part of a long block came on the screen or left it
 * @property {(code: HTMLElement, part: Element) => void} partLeftBelow a part left the screen downwards, with the part before it, and is no longer watched
 * @property {(code: HTMLElement) => void} waitingPartShown a part of a growing block that waits for its end came on the screen
 */

/** @type {NearnessCallbacks} */
let callbacks = {
  blockMoved: () => {},
  partMoved: () => {},
  partLeftBelow: () => {},
  waitingPartShown: () => {},
};

/** @param {NearnessCallbacks} given */
export function connectNearness(given) {
  callbacks = given;
}

/** What is watched; one per page. */
const nearness = {
  /**
   * The parts of long blocks, with their code element, whether each was last
   * seen near the screen (null until the observer has said), whether it is
   * known to be below the screen, and whether the observer watches it.
   * @type {Map<Element, {code: HTMLElement, near: boolean | null, below: boolean, watchedPart: boolean}>}
   */
  parts: new Map(),
  /** @type {WeakSet<HTMLElement>} growing blocks whose new text waits for their end to come on the screen */
  deferred: new WeakSet(),
  /** @type {IntersectionObserver | null} tells which watched elements are near the screen */
  nearScreen: null,
  /** @type {IntersectionObserver | null} tells which parts of long blocks are on the screen */
  partsOnScreen: null,
  /** whether parts left unwatched below the screen wait for the page to scroll or change size */
  waitingForMove: false,
  /**
   * The coloured elements inside each watched element, and whether it was last
   * seen near the screen (null until the observer has said).
   * @type {Map<Element, {codes: Set<HTMLElement>, near: boolean | null}>}
   */
  watched: new Map(),
};

/**
 * Keeps a growing block waiting until a part holding its new text comes on the screen.
 * @param {HTMLElement} code
 */
export function waitForEndShown(code) {
  nearness.deferred.add(code);
}

/** @param {HTMLElement} code */
export function stopWaitingForEndShown(code) {
  nearness.deferred.delete(code);
}

/** Stops watching the elements that have left the page. */
export function sweepDetachedWatches() {
  for (const [target, { codes }] of [...nearness.watched]) {
    for (const code of codes) if (!code.isConnected) codes.delete(code);
    if (codes.size > 0 && target.isConnected) continue;
    nearness.watched.delete(target);
    nearness.nearScreen?.unobserve(target);
  }
  for (const part of [...nearness.parts.keys()]) {
    if (part.isConnected) continue;
    nearness.parts.delete(part);
    nearness.partsOnScreen?.unobserve(part);
  }
}

/** @param {IntersectionObserverEntry[]} entries */
function onNearScreen(entries) {
  for (const entry of entries) {
    const part = nearness.parts.get(entry.target);
    if (part) {
      part.near = entry.isIntersecting;
      part.below = isBelowScreen(entry);
      // After a part below the screen, it is left unwatched, as a new one is
      // (partNear): the browser works out every watched element's place at
      // each frame, and a long block holds dozens of parts.
      const before = entry.target.previousElementSibling;
      if (part.below && before && nearness.parts.get(before)?.below) {
        part.watchedPart = false;
        nearness.partsOnScreen?.unobserve(entry.target);
        watchPartsLeftBelowOnMove();
        // A part that left the screen downwards with the one before it (a jump
        // back up) lets its colours go too: unwatched, nothing else would.
        callbacks.partLeftBelow(part.code, entry.target);
        continue;
      }
      callbacks.partMoved(part.code, entry.target);
      // A part of a growing block came on the screen: its newest text is asked
      // for, when that part holds some of it (highlightGrownCode looks).
      if (part.near && nearness.deferred.has(part.code)) callbacks.waitingPartShown(part.code);
      continue;
    }
    const watched = nearness.watched.get(entry.target);
    if (!watched) continue;
    watched.near = entry.isIntersecting;
    for (const code of watched.codes) callbacks.blockMoved(code, entry.isIntersecting);
  }
}

/**
 * Watches the element around a coloured block for nearness to the screen.
 * @param {HTMLElement} code
 * @returns {boolean} false when that element is known to be far from the screen
 */
export function watchNearness(code) {
  if (!nearness.nearScreen && typeof IntersectionObserver === 'function') {
    nearness.nearScreen = new IntersectionObserver(onNearScreen, { rootMargin: COLOUR_MARGIN });
  }
  if (!nearness.nearScreen) return true;
  const target = code.closest(NEAR_SCREEN_TARGET) ?? code;
  const watched = nearness.watched.get(target);
  if (watched) {
    watched.codes.add(code);
    return watched.near !== false;
  }
  nearness.watched.set(target, { codes: new Set([code]), near: null });
  nearness.nearScreen.observe(target);
  return true;
}

/**
 * Whether a part of a long block is to hold its colours: the browser reads
 * every coloured run on the page again at each change, so of a long block only
 * the parts on the screen hold theirs, as the board does for whole blocks near
 * it. A part the observer has not yet reported on waits for its report (the
 * frame after): the parts a growing block adds at its end are mostly off the
 * screen, and colouring one for a frame costs two paints of the page.
 * @param {Element} part
 * @param {HTMLElement} code
 */
export function partNear(part, code) {
  const known = nearness.parts.get(part);
  if (known) return known.near === true;
  if (!nearness.partsOnScreen && typeof IntersectionObserver === 'function') {
    nearness.partsOnScreen = new IntersectionObserver(onNearScreen, { rootMargin: PART_COLOUR_MARGIN });
  }
  if (!nearness.partsOnScreen) return true;
  // After a part that is below the screen, a part is below it too. It is
  // watched once the page scrolls or changes size, or its block stops
  // growing (watchPartsLeftBelow): starting to watch an element asks the
  // browser for a frame of its own, and a block growing below the screen
  // adds a part every few pieces.
  const before = part.previousElementSibling;
  if (before && nearness.parts.get(before)?.below) {
    nearness.parts.set(part, { code, near: false, below: true, watchedPart: false });
    watchPartsLeftBelowOnMove();
    return false;
  }
  nearness.parts.set(part, { code, near: null, below: false, watchedPart: true });
  nearness.partsOnScreen.observe(part);
  return false;
}

/**
 * Whether the observer saw its element wholly below the screen.
 * @param {IntersectionObserverEntry} entry
 */
function isBelowScreen(entry) {
  return !entry.isIntersecting && entry.rootBounds !== null && entry.boundingClientRect.top >= entry.rootBounds.bottom;
}

/**
 * Starts watching the parts left unwatched below the screen: the page calls
 * it when its text changes size, which moves them without a scroll.
 */
export function watchPartsLeftBelow() {
  nearness.waitingForMove = false;
  for (const [part, state] of nearness.parts) {
    if (state.watchedPart || !part.isConnected) continue;
    state.watchedPart = true;
    state.below = false;
    state.near = null;
    nearness.partsOnScreen?.observe(part);
  }
}

/**
 * Watches the parts left below the screen from the page's next scroll or
 * change of size: only those bring them up (a scroll may jump past the parts
 * that are watched, which then tell nothing).
 */
function watchPartsLeftBelowOnMove() {
  if (nearness.waitingForMove) return;
  nearness.waitingForMove = true;
  const options = { capture: true, passive: true, once: true };
  document.addEventListener('scroll', watchPartsLeftBelow, options);
  window.addEventListener('resize', watchPartsLeftBelow, options);
}

/**
 * Starts watching the parts of a long block that are not watched yet, in the
 * drawing that made them, so that the observer reports on them with that
 * frame rather than in a frame of its own later. New parts come at the end,
 * and are looked at in order, each after the part before it.
 * @param {HTMLElement} code
 */
export function watchParts(code) {
  let first = code.lastElementChild;
  while (first?.previousElementSibling && !nearness.parts.has(first.previousElementSibling))
    first = first.previousElementSibling;
  for (let part = first; part; part = part.nextElementSibling)
    if (part.className === CODE_PART_CLASS) partNear(part, code);
}

/**
 * Whether none of the parts that hold a long block's text past its colours is
 * known to be on the screen: the part where that text starts, and every part
 * after it. Not only the last part: a piece that fills the part on the screen
 * and starts a new one below it brings new lines to both, and the lines on the
 * screen are to be coloured as they come. Reads the parts' lengths, not the
 * block's text.
 * @param {HTMLElement} code
 * @param {number} from how much of the text its colours cover
 */
export function newTextOffScreen(code, from) {
  if (!code.firstElementChild) return false;
  let start = 0;
  for (let part = /** @type {Element | null} */ (code.firstElementChild); part; part = part.nextElementSibling) {
    const text = part.firstChild;
    const end = start + (text instanceof Text ? text.length : (part.textContent ?? '').length);
    // The last part holds the end of the text even when the colours reach it.
    if ((end > from || !part.nextElementSibling) && nearness.parts.get(part)?.near === true) return false;
    start = end;
  }
  return true;
}

// A growing answer never gets shorter between two pieces. Most text only adds
// height, but not all of it: the first characters of a closing fence show as
// a code line until the rest of the fence takes the line away, a line of a
// table under way is a paragraph until its row is complete. Each would pull
// everything below up for a moment and push it down again.
//
// So while an answer's text only grows, its body keeps the tallest height it
// had. The browser tells its size after layout (a ResizeObserver), before the
// frame is painted: a body that came out shorter is held at its tallest at
// once, and no shorter frame is ever shown. Growing costs nothing here; only
// a shrink writes a style. The hold goes when the answer is finished or its
// text is replaced, and starts over when the text changes its size (font size,
// window width, code wrapping), where a shorter body is right.

/**
 * One held body: its tallest height since the hold began, and the layout it
 * was measured in.
 * @typedef {{tallest: number, layout: string}} Hold
 */

/** @type {Map<Element, Hold>} */
const holds = new Map();

/** @type {ResizeObserver | null} */
let observer = null;

/** What the height of text depends on, besides the text: read without a layout. */
function layoutKey() {
  const root = document.documentElement;
  return `${root.style.getPropertyValue('--answer-size')}|${window.innerWidth}|${root.dataset.codeWrap ?? ''}`;
}

/** @param {ResizeObserverEntry[]} entries */
function onResize(entries) {
  const layout = layoutKey();
  for (const entry of entries) {
    const hold = holds.get(entry.target);
    const body = entry.target;
    if (!hold || !(body instanceof HTMLElement)) continue;
    if (!body.isConnected) {
      // A card taken off the board while its answer grew.
      keepHeight(body, false);
      continue;
    }
    const height = entry.borderBoxSize[0]?.blockSize ?? entry.contentRect.height;
    if (layout !== hold.layout) {
      hold.layout = layout;
      hold.tallest = 0;
      body.style.minHeight = '';
      continue;
    }
    // Half a pixel: sub-pixel layout may round a height that did not change.
    if (height + 0.5 < hold.tallest) body.style.minHeight = `${hold.tallest}px`;
    else hold.tallest = height;
  }
}

/**
 * Holds the body at its tallest while its answer only grows, and lets go of
 * it otherwise.
 * @param {HTMLElement} body an answer body
 * @param {boolean} growing whether the answer streams and its text extends the text shown before
 */
export function keepHeight(body, growing) {
  if (growing) {
    if (holds.has(body)) return;
    observer ??= new ResizeObserver(onResize);
    holds.set(body, { tallest: 0, layout: layoutKey() });
    observer.observe(body);
    return;
  }
  if (!holds.delete(body)) return;
  observer?.unobserve(body);
  body.style.minHeight = '';
}

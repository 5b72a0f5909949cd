// The top bar gives the answer the screen while it is read: scrolled down into
// the cards, the bar slides away, and a scroll up, a tap on the strip left at
// the top edge, or the focus moving into the bar brings it back. The strip
// keeps the connection in sight the whole time: the status dot and the accept
// pill's word ("未连接" while the link is lost), mirrored from the bar.
//
// It slides away on touch screens, where every line counts, and on any window
// where the bar would take more than CHROME_SHARE_MAX of the height (a short
// window, a toolbar wrapped onto several rows). A desktop window with room to
// spare keeps its bar, as the shortcuts and a mouse expect.

/** The most of the window's height that the bar may keep while an answer is read. */
const CHROME_SHARE_MAX = 0.12;

/**
 * How far the reader must scroll one way before the bar moves: a deliberate
 * scroll, not the nudge of a finger resting on the glass.
 */
const TRAVEL_PX = 32;

/**
 * @typedef {object} TopBarParts
 * @property {HTMLElement} bar the sticky top bar
 * @property {HTMLElement} dot the status dot
 * @property {HTMLElement} pill the accept pill
 * @property {HTMLElement} menu the menu of further controls, open with class "open"
 */

/**
 * The strip that stands at the top edge while the bar is away.
 * @param {TopBarParts} parts
 * @returns {{strip: HTMLButtonElement, sync: () => void}}
 */
function makeStrip({ dot, pill }) {
  const strip = document.createElement('button');
  strip.type = 'button';
  strip.className = 'topbar-strip';
  strip.title = '显示工具栏';
  const stripDot = document.createElement('span');
  stripDot.setAttribute('aria-hidden', 'true');
  const word = document.createElement('span');
  const hint = document.createElement('span');
  hint.className = 'topbar-strip-hint';
  hint.textContent = '轻点显示工具栏';
  strip.append(stripDot, word, hint);
  const sync = () => {
    stripDot.className = dot.className;
    word.className = `topbar-strip-state ${pill.classList.contains('offline') ? 'offline' : ''}`;
    word.textContent = pill.textContent;
  };
  return { strip, sync };
}

/** @param {TopBarParts} parts */
export function bindTopBar(parts) {
  const { bar, dot, pill, menu } = parts;
  const { strip, sync } = makeStrip(parts);
  bar.append(strip);
  sync();
  const mirror = new MutationObserver(sync);
  mirror.observe(dot, { attributes: true, attributeFilter: ['class'] });
  mirror.observe(pill, { attributes: true, childList: true, characterData: true, subtree: true });

  const touch = window.matchMedia('(pointer: coarse)');
  // The bar's height, told by the browser after layout: no read in the scroll handler.
  let barHeight = 0;
  new ResizeObserver((entries) => {
    for (const entry of entries) barHeight = entry.borderBoxSize[0]?.blockSize ?? barHeight;
  }).observe(bar);

  /** @param {boolean} away */
  const setAway = (away) => {
    if (bar.classList.contains('tucked') !== away) bar.classList.toggle('tucked', away);
  };
  const mayGoAway = () =>
    !menu.classList.contains('open') &&
    !bar.querySelector(':focus-visible') &&
    (touch.matches || barHeight > CHROME_SHARE_MAX * window.innerHeight);

  let lastY = window.scrollY;
  let travel = 0;
  window.addEventListener(
    'scroll',
    () => {
      const y = window.scrollY;
      const step = y - lastY;
      lastY = y;
      // Above the first card's top nothing is read yet: the bar stays.
      if (y <= barHeight) {
        travel = 0;
        setAway(false);
        return;
      }
      travel = Math.sign(step) === Math.sign(travel) ? travel + step : step;
      if (travel > TRAVEL_PX && mayGoAway()) setAway(true);
      else if (travel < -TRAVEL_PX) setAway(false);
    },
    { passive: true },
  );
  strip.addEventListener('click', () => {
    travel = 0;
    setAway(false);
  });
  // Keyboard focus only: a tapped button keeps the focus on some phones, and
  // that must not pin the bar.
  bar.addEventListener('focusin', (event) => {
    if (event.target instanceof Element && event.target.matches(':focus-visible')) setAway(false);
  });
}

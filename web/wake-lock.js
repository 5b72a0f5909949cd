// Keeps the display's screen on while the page shows a live board: an
// interview runs 30 to 60 minutes with nobody touching the computer. The lock
// is asked for while the page is visible and connected, taken again when the
// page becomes visible once more (the browser lets it go when hidden), and let
// go when the stream is lost for good. Without the Wake Lock API nothing happens.

/** @type {{wanted: boolean, sentinel: WakeLockSentinel | null, asking: boolean}} */
const lock = { wanted: false, sentinel: null, asking: false };

async function take() {
  if (!lock.wanted || lock.sentinel || lock.asking || document.visibilityState !== 'visible') return;
  if (!('wakeLock' in navigator)) return;
  lock.asking = true;
  try {
    const sentinel = await navigator.wakeLock.request('screen');
    sentinel.addEventListener('release', () => {
      if (lock.sentinel === sentinel) lock.sentinel = null;
    });
    lock.sentinel = sentinel;
    if (!lock.wanted) await letGo();
  } catch {
    // Refused (battery saver, a policy): the screen may sleep, nothing else changes.
  } finally {
    lock.asking = false;
  }
}

async function letGo() {
  const sentinel = lock.sentinel;
  lock.sentinel = null;
  try {
    await sentinel?.release();
  } catch {
    // Already released by the browser.
  }
}

/**
 * Says whether the screen should stay on: true while connected, false once the
 * stream is lost for good.
 * @param {boolean} wanted
 */
export function keepAwake(wanted) {
  lock.wanted = wanted;
  if (wanted) take();
  else letGo();
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') take();
});

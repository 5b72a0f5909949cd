// Keeps the display's screen on while the page shows a live board: an
// interview runs 30 to 60 minutes with nobody touching the computer, the phone
// or the tablet.
//
// Where the Wake Lock API is there (a secure context: the computer's own
// http://127.0.0.1 page, or https), the lock is asked for while the page is
// visible and connected, taken again when the page becomes visible once more
// (the browser lets it go when hidden), and let go when the stream is lost for
// good.
//
// Where it is missing or refused (a phone that opened http://192.168.x.y, which
// is no secure context, or an older browser), a tiny muted, inline, looping
// video plays instead: Android Chrome and iOS Safari keep the screen on while a
// video plays. Media need a user gesture, so the video starts at the first tap,
// and the page says once that it needs one. It pauses while the display is
// disconnected or the tab is hidden, and plays again on return. Where it cannot
// play at all, the page says plainly that the screen may sleep.

const VIDEO_URL = 'wake.mp4';
/** How long the one-time hints stay, in milliseconds: long enough to read, short enough not to linger. */
const HINT_MS = 8000;

const TEXT_TAP = '轻点屏幕以保持常亮';
const TEXT_UNAVAILABLE = '此浏览器无法保持屏幕常亮：请在系统设置中延长自动锁屏时间';

/** @type {{wanted: boolean, linked: boolean, sentinel: WakeLockSentinel | null, asking: boolean, native: boolean}} */
const lock = {
  /** true while connected, false once the stream is lost for good */
  wanted: false,
  /** whether the display is connected right now; only the fallback follows it */
  linked: false,
  sentinel: null,
  asking: false,
  /** whether the Wake Lock API is used; false once it is missing or refused */
  native: 'wakeLock' in navigator,
};

/**
 * The fallback video and what it has been through.
 * @type {{video: HTMLVideoElement | null, tapped: boolean, failed: boolean, hinted: boolean, hint: HTMLElement | null}}
 */
const fallback = { video: null, tapped: false, failed: false, hinted: false, hint: null };

// ---- Native wake lock --------------------------------------------------------

async function take() {
  if (!lock.wanted || lock.sentinel || lock.asking || document.visibilityState !== 'visible') return;
  lock.asking = true;
  try {
    const sentinel = await navigator.wakeLock.request('screen');
    sentinel.addEventListener('release', () => {
      if (lock.sentinel === sentinel) lock.sentinel = null;
    });
    lock.sentinel = sentinel;
    if (!lock.wanted) await letGo();
  } catch {
    // Refused (battery saver, a policy, a page without permission): the video
    // is the only way left to keep the screen on.
    lock.native = false;
    armTap();
    syncVideo();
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

// ---- Fallback video ----------------------------------------------------------

/**
 * Shows a short note at the bottom of the screen, once per kind.
 * @param {string} text
 */
function showHint(text) {
  if (!fallback.hint) {
    const hint = document.createElement('div');
    hint.className = 'wake-hint';
    hint.id = 'wake-hint';
    hint.setAttribute('role', 'status');
    document.body.append(hint);
    fallback.hint = hint;
  }
  const hint = fallback.hint;
  hint.textContent = text;
  hint.hidden = false;
  setTimeout(() => {
    if (hint.textContent === text) hint.hidden = true;
  }, HINT_MS);
}

/** @returns {HTMLVideoElement} the one fallback video, made on first use */
function video() {
  if (fallback.video) return fallback.video;
  const element = document.createElement('video');
  element.className = 'wake-video';
  element.id = 'wake-video';
  // Muted and inline: the only videos that phones play without sound
  // permission and without taking over the screen. Both as attributes too,
  // which older iOS Safari reads instead of the properties.
  element.muted = true;
  element.defaultMuted = true;
  element.playsInline = true;
  element.loop = true;
  element.setAttribute('muted', '');
  element.setAttribute('playsinline', '');
  element.setAttribute('aria-hidden', 'true');
  element.preload = 'auto';
  element.addEventListener('error', () => videoFailed());
  element.src = VIDEO_URL;
  document.body.append(element);
  fallback.video = element;
  return element;
}

/** Whether the video should be playing now. */
function videoWanted() {
  return (
    !lock.native &&
    lock.wanted &&
    lock.linked &&
    fallback.tapped &&
    !fallback.failed &&
    document.visibilityState === 'visible'
  );
}

/**
 * After play() was refused: NotAllowedError means the browser wants another
 * gesture (it may forget the first one after a long pause), and the next tap
 * plays it; an aborted play was overtaken by a pause; anything else means this
 * browser cannot play it at all.
 * @param {unknown} error
 */
function playRefused(error) {
  const name = error instanceof DOMException ? error.name : '';
  if (name === 'AbortError') return;
  if (name === 'NotAllowedError') {
    fallback.tapped = false;
    armTap();
    return;
  }
  videoFailed();
}

function videoFailed() {
  if (fallback.failed) return;
  fallback.failed = true;
  showHint(TEXT_UNAVAILABLE);
}

/** Plays or pauses the video to match what is wanted now. */
function syncVideo() {
  if (lock.native || fallback.failed) return;
  if (!fallback.tapped) {
    if (lock.wanted && lock.linked && !fallback.hinted) {
      fallback.hinted = true;
      showHint(TEXT_TAP);
    }
    return;
  }
  const element = video();
  if (!videoWanted()) element.pause();
  else if (element.paused) element.play().catch(playRefused);
}

const GESTURES = ['pointerup', 'touchend', 'keydown'];

/** The first tap (click, touch or key) is the gesture that lets the video play. */
function onGesture() {
  if (lock.native || fallback.tapped) return;
  fallback.tapped = true;
  for (const type of GESTURES) document.removeEventListener(type, onGesture, { capture: true });
  if (fallback.hint?.textContent === TEXT_TAP) fallback.hint.hidden = true;
  // play() inside the gesture's own handler, as iOS Safari requires: that
  // unlocks the element for later plays even when it is paused again at once.
  const element = video();
  element.play().then(() => {
    if (!videoWanted()) element.pause();
  }, playRefused);
}

function armTap() {
  for (const type of GESTURES) document.addEventListener(type, onGesture, { capture: true, passive: true });
}

// ---- What the page says ------------------------------------------------------

/**
 * Says whether the screen should stay on: true while connected, false once the
 * stream is lost for good.
 * @param {boolean} wanted
 */
export function keepAwake(wanted) {
  lock.wanted = wanted;
  if (wanted) lock.linked = true;
  if (lock.native) {
    if (wanted) take();
    else letGo();
  }
  syncVideo();
}

/**
 * The display lost its connection for now. The native lock is kept (the
 * browser reconnects within seconds and a short gap is cheap), but the video,
 * which costs a phone's battery, pauses until the next connection.
 */
export function linkLost() {
  lock.linked = false;
  syncVideo();
}

document.addEventListener('visibilitychange', () => {
  if (lock.native) {
    if (document.visibilityState === 'visible') take();
    return;
  }
  syncVideo();
});

if (!lock.native) armTap();

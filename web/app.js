// Board client: the page's controls and its start. The board itself is
// followed by the stream follower (stream.js), held by the board model
// (board-model.js) and drawn by board-view.js, which this module wires
// together at start; it binds the buttons and keys, keeps the answer size, and
// sends the control and clear requests.
//
// Every request is relative to the page, so the page works at "/" and under a
// path prefix alike.

import {
  answerStalled,
  formatTime,
  renderAccepting,
  setConnection,
  setOnline,
  showAccepting,
  showConnection,
  showRequestFailure,
  showStreamBoard,
  shown,
} from './board-view.js';
import { elements } from './elements.js';
import { connectEvents, loadState, noteCleared } from './stream.js';
import { boardMarkdown, saveText } from './export.js';
import { bindTheme } from './theme.js';
import { offerUndo } from './undo-clear.js';
import { setHighlighting } from './code-highlight.js';
import { watchPartsLeftBelow } from './highlight-nearness.js';
import { bindEntryDialog, offerEntry } from './qr-code.js';
import { bindPhoneMenu } from './phone-menu.js';
import { bindCodeTools } from './code-tools.js';
import { bindTopBar } from './top-bar.js';

const FONT_SIZE_KEY = 'corvelanter.answerFontSize';
const DEFAULT_FONT_SIZE = 30;
const MIN_FONT_SIZE = 16;
const MAX_FONT_SIZE = 72;
/** Pixels per click or key press. */
const FONT_SIZE_STEP = 2;
/** Question size relative to the answer size. */
const QUESTION_SIZE_RATIO = 0.68;

const TEXT_CLEAR_FAILED = '清屏失败：';
const TEXT_CONTROL_FAILED = '显示服务暂时无响应：';

/** The answer size; the rest of what the page shows is the drawing's. */
const state = {
  fontSize: readFontSize(),
};

// ---- Font size -------------------------------------------------------------

/**
 * @param {unknown} value
 * @returns {number} an integer between MIN_FONT_SIZE and MAX_FONT_SIZE
 */
function clampFontSize(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_FONT_SIZE;
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, Math.round(value)));
}

/** @returns {number} the stored size, or the default when none is usable */
function readFontSize() {
  try {
    const stored = Number(window.localStorage.getItem(FONT_SIZE_KEY));
    return clampFontSize(stored || DEFAULT_FONT_SIZE);
  } catch {
    return DEFAULT_FONT_SIZE;
  }
}

/** @param {number} value */
function writeFontSize(value) {
  try {
    window.localStorage.setItem(FONT_SIZE_KEY, String(value));
  } catch {
    // Storage may be full or switched off; only the next visit forgets the size.
  }
}

function applyFontSize() {
  const root = document.documentElement;
  root.style.setProperty('--answer-size', `${state.fontSize}px`);
  root.style.setProperty('--question-size', `${Math.round(state.fontSize * QUESTION_SIZE_RATIO)}px`);
  elements.fontSizeLabel.textContent = String(state.fontSize);
  // Text that moved without a scroll may bring parts of long code blocks up.
  watchPartsLeftBelow();
}

/** @param {number} delta */
function changeFontSize(delta) {
  state.fontSize = clampFontSize(state.fontSize + delta);
  writeFontSize(state.fontSize);
  applyFontSize();
}

/** @param {boolean} store false for the "0" key, which keeps the stored size for the next visit */
function resetFontSize(store) {
  state.fontSize = DEFAULT_FONT_SIZE;
  if (store) writeFontSize(state.fontSize);
  applyFontSize();
}

// ---- Server ----------------------------------------------------------------

/** @param {unknown} error */
function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Shows the address to enter into the interview assistant, and offers the same
 * addresses to a phone as QR codes.
 */
async function loadAddress() {
  /** @type {string[]} */
  let addresses = [];
  try {
    const response = await fetch('api/health', { cache: 'no-store' });
    const health = await response.json();
    if (Array.isArray(health?.addresses)) addresses = health.addresses.map(String);
  } catch {
    // Fall back to the page's own origin.
  }
  const fromServer = addresses.length > 0;
  const urls = (fromServer ? addresses : [window.location.origin]).map((address) => address + pagePrefix());
  elements.localAddress.textContent = urls[0];
  offerEntry({ urls, fromServer });
}

/**
 * The path the page is served under, without its last "/": "" at the root,
 * "/TOKEN" under an access token. The assistant needs it in front of /api/push,
 * and the health reply leaves it out on purpose.
 */
function pagePrefix() {
  return window.location.pathname.replace(/\/[^/]*$/, '');
}

async function postClear() {
  elements.clearBoard.disabled = true;
  const clickedAt = performance.now();
  try {
    const response = await fetch('api/clear', { method: 'POST' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const reply = await response.json();
    if (typeof reply?.sequence === 'number') noteCleared(reply.sequence);
    offerUndo(
      showRequestFailure,
      async () => {
        await loadState();
        setOnline();
      },
      clickedAt,
    );
    await loadState();
    setOnline();
  } catch (error) {
    setConnection('offline', TEXT_CLEAR_FAILED + messageOf(error));
  } finally {
    elements.clearBoard.disabled = false;
  }
}

/**
 * Asks the server to switch accepting. Nothing on the page changes before the
 * reply; the snapshot of the change also arrives on the event stream.
 * @param {boolean} accepting
 */
async function postControl(accepting) {
  elements.acceptToggle.disabled = true;
  try {
    const response = await fetch('api/control', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ accepting }),
    });
    const reply = await response.json();
    if (typeof reply?.accepting === 'boolean') {
      showAccepting(reply.accepting);
      setOnline();
    } else {
      // An error envelope: the switch did not move, so say why instead of looking fine.
      const reason = typeof reply?.error === 'string' && reply.error !== '' ? reply.error : `HTTP ${response.status}`;
      setConnection('offline', TEXT_CONTROL_FAILED + reason);
    }
  } catch (error) {
    setConnection('offline', TEXT_CONTROL_FAILED + messageOf(error));
  } finally {
    elements.acceptToggle.disabled = false;
  }
}

// ---- Controls --------------------------------------------------------------

function toggleFullscreen() {
  const ignoreRefusal = () => {};
  try {
    if (!document.fullscreenElement) {
      const root = document.documentElement;
      if (root.requestFullscreen) Promise.resolve(root.requestFullscreen()).catch(ignoreRefusal);
    } else if (document.exitFullscreen) {
      Promise.resolve(document.exitFullscreen()).catch(ignoreRefusal);
    }
  } catch {
    // Some browsers refuse by throwing instead of rejecting.
  }
}

function syncFullscreenLabel() {
  elements.fullscreenToggle.textContent = document.fullscreenElement ? '退出最大化' : '最大化';
}

/** Saves the board the page shows as a Markdown file named by the date and time. */
function exportBoard() {
  const now = new Date();
  const pad = (/** @type {number} */ n) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}`;
  saveText(`corvelanter-${stamp}.md`, boardMarkdown(shown.items, formatTime, answerStalled));
}

function bindControls() {
  elements.acceptToggle.addEventListener('click', () => postControl(!shown.accepting));
  elements.clearBoard.addEventListener('click', () => postClear());
  elements.exportBoard.addEventListener('click', () => exportBoard());
  bindTheme(elements.themeToggle);
  elements.fontDecrease.addEventListener('click', () => changeFontSize(-FONT_SIZE_STEP));
  elements.fontIncrease.addEventListener('click', () => changeFontSize(FONT_SIZE_STEP));
  elements.fontReset.addEventListener('click', () => resetFontSize(true));
  elements.fullscreenToggle.addEventListener('click', () => toggleFullscreen());
  bindEntryDialog(loadAddress);
  bindPhoneMenu();
  bindCodeTools({ board: elements.cardList, wrapToggle: elements.codeWrapToggle });
  bindTopBar({
    bar: elements.topBar,
    dot: elements.statusDot,
    pill: elements.acceptPill,
    menu: elements.toolbarMore,
  });
  document.addEventListener('fullscreenchange', () => syncFullscreenLabel());
  document.addEventListener('keydown', (event) => {
    // Leave the browser's own shortcuts (Ctrl + "+" zooms) alone; Shift is not looked at.
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    switch (event.key) {
      case 'f':
      case 'F':
        toggleFullscreen();
        break;
      case '+':
      case '=':
        changeFontSize(FONT_SIZE_STEP);
        break;
      case '-':
        changeFontSize(-FONT_SIZE_STEP);
        break;
      case '0':
        resetFontSize(false);
        break;
      default:
        break;
    }
  });
}

// "?highlight=off" shows code plain: a debugging aid, and how the benchmark
// measures what colouring costs.
setHighlighting(new URLSearchParams(window.location.search).get('highlight') !== 'off');
applyFontSize();
renderAccepting();
bindControls();
loadAddress();
connectEvents({ onBoard: showStreamBoard, onConnection: showConnection });

// Board client: follows the board through /api/state and the /api/events
// stream and draws it as cards, newest first.
//
// The server's snapshots are the only truth: each one replaces the whole board
// as it arrives. The work here is to redraw as little as possible while doing
// so: while the list of card keys stays the same, cards are patched in place,
// and an answer is rendered again only when its text or streaming flag changed,
// so the caret, a text selection and the scroll position survive a streamed
// update.

import { renderMarkdown } from './markdown.js';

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
 * One card shown on the board, with what was last painted into it.
 * @typedef {object} CardRecord
 * @property {HTMLElement} card
 * @property {HTMLElement} index
 * @property {HTMLElement} badges
 * @property {HTMLElement} latestBadge
 * @property {HTMLElement} streamingBadge
 * @property {HTMLElement} meta
 * @property {HTMLElement} questionText
 * @property {HTMLElement} answerBody
 * @property {string} indexLabel
 * @property {string} receivedAt
 * @property {string} question
 * @property {string | null} answer null until the first paint, so an empty answer is painted too
 * @property {boolean | null} paintedStreaming
 * @property {boolean | null} paintedLatest whether the card was last painted as the newest
 * @property {boolean | null} badgesHidden the badge row's last painted visibility
 */

/** @typedef {{scrollToTop?: boolean}} RenderOptions */

const FONT_SIZE_KEY = 'corvelanter.answerFontSize';
const DEFAULT_FONT_SIZE = 30;
const MIN_FONT_SIZE = 16;
const MAX_FONT_SIZE = 72;
/** Pixels per click or key press. */
const FONT_SIZE_STEP = 2;
/** Question size relative to the answer size. */
const QUESTION_SIZE_RATIO = 0.68;
/**
 * A new card scrolls the page back to the top only when the reader is within
 * this many CSS pixels of it; someone reading further down is left alone.
 */
const SCROLL_TOP_LIMIT = 260;

/** Elements the caret may go inside, right after their last words. */
const CARET_HOSTS = new Set(['P', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'TD', 'TH']);

const TEXT_ACCEPTING = '正在接收面试助手推送的问题';
const TEXT_PAUSED = '已暂停接收，问题仍会保存在面试助手中';
const TEXT_STREAM_LOST = '与显示服务的连接已断开，正在自动重连…';
const TEXT_CLEAR_FAILED = '清屏失败：';
const TEXT_CONTROL_FAILED = '显示服务暂时无响应：';
const TEXT_NO_QUESTION = '（本次未捕获到问题文本）';
const TEXT_NOTHING_YET = '尚未收到内容';

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function byId(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error(`页面缺少元素 #${id}`);
  return element;
}

const elements = {
  statusDot: byId('status-dot'),
  statusText: byId('status-text'),
  acceptPill: byId('accept-pill'),
  acceptToggle: /** @type {HTMLButtonElement} */ (byId('accept-toggle')),
  fontDecrease: byId('font-decrease'),
  fontIncrease: byId('font-increase'),
  fontReset: byId('font-reset'),
  fontSizeLabel: byId('font-value'),
  fullscreenToggle: byId('fullscreen-toggle'),
  clearBoard: /** @type {HTMLButtonElement} */ (byId('clear-board')),
  emptyState: byId('empty-state'),
  localAddress: byId('local-address'),
  cardList: byId('card-list'),
  counter: byId('counter'),
  updatedAt: byId('updated-at'),
};

const state = {
  accepting: false,
  sequence: 0,
  updatedAt: '',
  /** @type {string[]} */
  keys: [],
  /** @type {CardRecord[]} */
  cards: [],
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

// ---- Status and accepting controls -------------------------------------------

/** @param {number} n */
function twoDigits(n) {
  return String(n).padStart(2, '0');
}

/**
 * Time of day in the browser's zone, as HH:MM:SS, or "" when the value is
 * empty or no date-time.
 * @param {unknown} value
 * @returns {string}
 */
function formatTime(value) {
  if (value === null || value === undefined || value === '') return '';
  // The server sends up to nine digits of fraction; not every engine parses more than three.
  const date = new Date(String(value).replace(/(\.\d{3})\d+/, '$1'));
  if (Number.isNaN(date.getTime())) return '';
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

/**
 * @param {'online' | 'offline'} mode
 * @param {string} text
 */
function setConnection(mode, text) {
  elements.statusDot.classList.toggle('online', mode === 'online');
  elements.statusDot.classList.toggle('offline', mode === 'offline');
  elements.statusText.textContent = text;
}

function setOnline() {
  setConnection('online', state.accepting ? TEXT_ACCEPTING : TEXT_PAUSED);
}

function renderAccepting() {
  elements.acceptPill.textContent = state.accepting ? '接收中' : '已暂停接收';
  elements.acceptPill.classList.toggle('accepting', state.accepting);
  elements.acceptToggle.textContent = state.accepting ? '关闭接受' : '开始接受';
  elements.acceptToggle.classList.toggle('primary', !state.accepting);
}

// ---- Cards -----------------------------------------------------------------

/**
 * Card key: an item pushed with an id keeps its key while its answer streams;
 * one pushed without is told apart by its number and time of arrival.
 * @param {Item} item
 * @returns {string}
 */
function keyOf(item) {
  if (typeof item.id === 'string' && item.id !== '') return `id:${item.id}`;
  return `at:${item.index}:${item.receivedAt}`;
}

/**
 * The only place where the page takes markup as HTML. The html must come from
 * renderMarkdown, which escapes every source text before it adds a tag; every
 * other text on the page is set with textContent.
 * @param {HTMLElement} element
 * @param {string} html
 */
function dangerouslySetRenderedMarkdown(element, html) {
  element.innerHTML = html;
}

/**
 * Adds the blinking caret at the end of the answer: inside the last block when
 * that block holds running text (so it follows the last words), otherwise
 * behind the block (a list, table, code block or rule) or alone.
 * @param {HTMLElement} body
 */
function appendCaret(body) {
  const caret = document.createElement('span');
  caret.className = 'caret';
  caret.setAttribute('aria-hidden', 'true');
  const last = body.lastElementChild;
  if (last && CARET_HOSTS.has(last.tagName)) last.append(caret);
  else body.append(caret);
}

/**
 * @param {string} tag
 * @param {string} className
 * @param {string} [text]
 * @returns {HTMLElement}
 */
function make(tag, className, text) {
  const element = document.createElement(tag);
  element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

/**
 * Sets an element's text only when it differs, so an unchanged text costs no restyle.
 * @param {HTMLElement} el
 * @param {string} text
 */
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

/**
 * @param {Item} item
 * @param {boolean} latest
 * @returns {CardRecord}
 */
function createCard(item, latest) {
  const card = make('article', 'card');
  const header = make('div', 'card-header');
  const index = make('span', 'index');
  const badges = make('span', 'card-badges');
  const latestBadge = make('span', 'badge', '最新');
  const streamingBadge = make('span', 'badge streaming', '生成中');
  const meta = make('span', 'meta');
  badges.append(latestBadge, streamingBadge);
  header.append(index, badges, meta);

  const question = make('div', 'question');
  const questionText = make('p', 'text');
  question.append(make('span', 'label', '面试官问题'), questionText);

  const answer = make('div', 'answer');
  const answerBody = make('div', 'body');
  answer.append(make('span', 'label', 'AI 回答建议'), answerBody);

  card.append(header, question, answer);

  /** @type {CardRecord} */
  const record = {
    card,
    index,
    badges,
    latestBadge,
    streamingBadge,
    meta,
    questionText,
    answerBody,
    indexLabel: '',
    receivedAt: '',
    question: '',
    answer: null,
    paintedStreaming: null,
    paintedLatest: null,
    badgesHidden: null,
  };
  syncCard(record, item, latest);
  return record;
}

/**
 * Paints an item into its card, touching only what changed since the last paint.
 * @param {CardRecord | undefined} record
 * @param {Item} item
 * @param {boolean} latest
 */
function syncCard(record, item, latest) {
  if (!record) return;
  // Every write below happens only on a change: the browser treats even a write of
  // the same value as a change to restyle, and a board of 200 cards is patched on
  // every piece of a streaming answer.
  if (latest !== record.paintedLatest) {
    record.paintedLatest = latest;
    record.card.classList.toggle('latest', latest);
    record.latestBadge.hidden = !latest;
  }

  const indexLabel = `问题 ${item.index}`;
  if (indexLabel !== record.indexLabel) {
    record.indexLabel = indexLabel;
    record.index.textContent = indexLabel;
  }

  const receivedAt = typeof item.receivedAt === 'string' ? item.receivedAt : '';
  if (receivedAt !== record.receivedAt) {
    record.receivedAt = receivedAt;
    record.meta.textContent = formatTime(receivedAt);
  }

  const question = item.question ? String(item.question) : TEXT_NO_QUESTION;
  if (question !== record.question) {
    record.question = question;
    record.questionText.textContent = question;
  }

  const streaming = Boolean(item.streaming);
  const answer = item.answer ? String(item.answer) : '';
  const badgesHidden = !latest && !streaming;
  if (badgesHidden !== record.badgesHidden) {
    record.badgesHidden = badgesHidden;
    record.badges.hidden = badgesHidden;
  }
  if (answer !== record.answer || streaming !== record.paintedStreaming) {
    record.answer = answer;
    record.paintedStreaming = streaming;
    record.streamingBadge.hidden = !streaming;
    dangerouslySetRenderedMarkdown(record.answerBody, renderMarkdown(answer));
    if (streaming) appendCaret(record.answerBody);
  }
}

/**
 * Draws the board. A change of the key list rebuilds every card in one step;
 * otherwise each card is patched in place.
 * @param {Item[]} items
 * @param {RenderOptions} [options]
 */
function renderBoard(items, options) {
  const keys = items.map(keyOf);
  const structural = keys.length !== state.keys.length || keys.some((key, i) => key !== state.keys[i]);
  const newFirst = structural && keys.length > 0 && keys[0] !== state.keys[0];

  if (structural) {
    const records = items.map((item, i) => createCard(item, i === 0));
    elements.cardList.replaceChildren(...records.map((record) => record.card));
    state.cards = records;
  } else {
    state.cards.forEach((record, i) => syncCard(record, items[i], i === 0));
  }
  state.keys = keys;

  setText(elements.counter, String(items.length));
  setText(
    elements.updatedAt,
    items.length > 0 && state.updatedAt !== '' ? `最近更新 ${formatTime(state.updatedAt)}` : TEXT_NOTHING_YET,
  );
  if (elements.emptyState.hidden !== items.length > 0) elements.emptyState.hidden = items.length > 0;

  if (options?.scrollToTop && newFirst && window.scrollY < SCROLL_TOP_LIMIT) {
    window.scrollTo({ top: 0, behavior: 'smooth' });
  }
}

// ---- Server ----------------------------------------------------------------

/**
 * Applies one snapshot whole.
 * @param {unknown} payload
 * @param {RenderOptions} [options]
 */
function applySnapshot(payload, options) {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return;
  const snapshot = /** @type {Partial<Snapshot>} */ (payload);
  state.accepting = Boolean(snapshot.accepting);
  const sequence = Number(snapshot.sequence);
  state.sequence = Number.isNaN(sequence) ? 0 : sequence;
  state.updatedAt = snapshot.updatedAt ? String(snapshot.updatedAt) : '';

  /** @type {unknown[]} */
  let items = [];
  if (Array.isArray(snapshot.items)) items = snapshot.items;
  else if (snapshot.current) items = [snapshot.current];
  // A stray non-object in the list would stop every later redraw; it is skipped.
  const cards = /** @type {Item[]} */ (items.filter((item) => item !== null && typeof item === 'object'));

  renderAccepting();
  renderBoard(cards, options);
}

/** @param {unknown} error */
function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}

/** Reads the board once. A failure is ignored: the event stream catches up. */
async function loadState() {
  try {
    const response = await fetch('api/state', { cache: 'no-store' });
    applySnapshot(await response.json(), { scrollToTop: false });
  } catch {
    // Unreachable server or a reply that is not JSON: keep what is shown.
  }
}

/** Shows the address to enter into the interview assistant. */
async function loadAddress() {
  let address = window.location.origin;
  try {
    const response = await fetch('api/health', { cache: 'no-store' });
    const health = await response.json();
    if (Array.isArray(health?.addresses) && health.addresses.length > 0) address = String(health.addresses[0]);
  } catch {
    // Fall back to the page's own origin.
  }
  elements.localAddress.textContent = address;
}

async function postClear() {
  elements.clearBoard.disabled = true;
  try {
    const response = await fetch('api/clear', { method: 'POST' });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const reply = await response.json();
    if (typeof reply?.sequence === 'number') state.sequence = reply.sequence;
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
      state.accepting = reply.accepting;
      renderAccepting();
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

/**
 * Opens the event stream once. It is never closed or reopened here: after a
 * failure the browser reconnects on its own, and the first event of every
 * connection is the whole board.
 */
function connectEvents() {
  const source = new EventSource('api/events');
  source.addEventListener('state', (event) => {
    let payload;
    try {
      payload = JSON.parse(/** @type {MessageEvent} */ (event).data);
    } catch {
      return;
    }
    const previous = state.sequence;
    applySnapshot(payload, { scrollToTop: Number(payload?.sequence) > previous });
    setOnline();
  });
  source.addEventListener('open', () => setOnline());
  source.addEventListener('error', () => setConnection('offline', TEXT_STREAM_LOST));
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

function bindControls() {
  elements.acceptToggle.addEventListener('click', () => postControl(!state.accepting));
  elements.clearBoard.addEventListener('click', () => postClear());
  elements.fontDecrease.addEventListener('click', () => changeFontSize(-FONT_SIZE_STEP));
  elements.fontIncrease.addEventListener('click', () => changeFontSize(FONT_SIZE_STEP));
  elements.fontReset.addEventListener('click', () => resetFontSize(true));
  elements.fullscreenToggle.addEventListener('click', () => toggleFullscreen());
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

applyFontSize();
renderAccepting();
bindControls();
loadAddress();
loadState();
connectEvents();

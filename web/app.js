// Board client: follows the board through api/state and the change stream
// api/events?changes=1, and draws it as cards, newest first.
//
// The server is the only truth. The stream's first event is the whole board;
// each later event is one change on top of the board the page holds, named by
// the change it follows, so the page redraws only the card that changed.
// Anything that does not fit (a change on top of another board, a position
// holding another item, data that does not parse) drops the stream and opens
// it again, which starts from a whole board. A server that sends only whole
// boards (`state` events) is followed as well.
//
// Cards are kept by key: a new item inserts its card, a dropped one removes
// its card, the rest are patched in place, and an answer is rendered again only
// when its text or streaming flag changed. So the browser's scroll anchoring
// keeps a reader's place, and the caret, a text selection and a code block's
// sideways scroll survive every update.
//
// Every request is relative to the page, so the page works at "/" and under a
// path prefix alike.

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
 * @property {string} key the card key of its item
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

/**
 * A board as the client holds it: the snapshot's fields that it reads.
 * @typedef {object} Board
 * @property {boolean} accepting
 * @property {number} sequence
 * @property {string} updatedAt
 * @property {Item[]} items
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

/** The change stream; any other query would give the stream of whole boards. */
const EVENTS_URL = 'api/events?changes=1';
/**
 * A stream that has announced its heartbeat is taken as lost after this many
 * periods without any event: a link that silently stopped delivering (sleep,
 * a lost Wi-Fi) still looks open to the browser.
 */
const HEARTBEAT_MISSES = 2;
/**
 * Waits before opening the stream again after changes that did not fit, by how
 * many came in a row: the first at once, later ones slower, so a server whose
 * stream the page cannot follow is not asked again and again.
 */
const REOPEN_DELAYS_MS = [0, 500, 2000, 5000, 10000];
/**
 * A state reply newer than the stream's board is shown, and the stream's older
 * boards are held back, at most this long: the stream brings the same change
 * within milliseconds, and anything else (a restarted server) must not freeze
 * the board.
 */
const STATE_REPLY_HOLD_MS = 3000;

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

/** What the page shows. */
const state = {
  accepting: false,
  sequence: 0,
  updatedAt: '',
  /** whether any board has been drawn; until then any board is newer */
  drawn: false,
  /** @type {CardRecord[]} the cards shown, in order */
  cards: [],
  fontSize: readFontSize(),
};

/** The event stream and the board it has given; one per page. */
const stream = {
  /** @type {EventSource | null} */
  source: null,
  /** @type {Board | null} the board built from this connection's events; null until its first board */
  board: null,
  /** @type {number | null} the change number of `board`; null on a stream of whole boards */
  change: null,
  /** whether the cards show `board` as it is, so a change can be drawn as one card */
  shown: false,
  /** the announced heartbeat period; 0 while none is known, and then silence is no sign */
  heartbeatMs: 0,
  /** performance.now() of the last event or connection */
  lastHeard: 0,
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  watchdog: undefined,
  /** changes that did not fit, in a row */
  mismatches: 0,
  /** @type {{sequence: number, updatedAt: string, until: number} | null} a newer state reply on screen */
  heldBy: null,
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
    key: keyOf(item),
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
 * The cards for the items, newest first: the card of a key already shown is
 * kept and patched, a new key gets a new card. Cards whose key is gone (or
 * shown twice) are left over.
 * @param {Item[]} items
 * @returns {{records: CardRecord[], leftOver: CardRecord[]}}
 */
function matchCards(items) {
  /** @type {Map<string, CardRecord>} */
  const shown = new Map();
  /** @type {CardRecord[]} */
  const leftOver = [];
  for (const record of state.cards) {
    if (shown.has(record.key)) leftOver.push(record);
    else shown.set(record.key, record);
  }
  const records = items.map((item, i) => {
    const record = shown.get(keyOf(item));
    if (!record) return createCard(item, i === 0);
    shown.delete(record.key);
    syncCard(record, item, i === 0);
    return record;
  });
  leftOver.push(...shown.values());
  return { records, leftOver };
}

/**
 * Puts the cards into the list in order, moving only what is out of place: a
 * card that stays where it is keeps its place in the document, so the browser
 * can keep the reader's place while a card comes in above.
 * @param {CardRecord[]} records
 */
function placeCards(records) {
  let next = elements.cardList.firstElementChild;
  for (const record of records) {
    if (record.card === next) next = next.nextElementSibling;
    else elements.cardList.insertBefore(record.card, next);
  }
}

/** Footer and empty state for a board of `count` items. */
function renderFooter(count) {
  setText(elements.counter, String(count));
  setText(
    elements.updatedAt,
    count > 0 && state.updatedAt !== '' ? `最近更新 ${formatTime(state.updatedAt)}` : TEXT_NOTHING_YET,
  );
  if (elements.emptyState.hidden !== count > 0) elements.emptyState.hidden = count > 0;
}

/**
 * Draws the board: inserts the cards of new items, removes those of items that
 * are gone, patches the rest.
 * @param {Item[]} items
 * @param {RenderOptions} [options]
 */
function renderBoard(items, options) {
  // Read before the list changes: once a card is in above the reader, the
  // browser's scroll anchoring moves the offset to keep their place.
  const nearTop = window.scrollY < SCROLL_TOP_LIMIT;
  const firstKey = state.cards.length > 0 ? state.cards[0].key : null;

  const { records, leftOver } = matchCards(items);
  for (const record of leftOver) record.card.remove();
  placeCards(records);
  state.cards = records;
  state.drawn = true;
  renderFooter(items.length);

  const newFirst = records.length > 0 && records[0].key !== firstKey;
  if (options?.scrollToTop && newFirst && nearTop) {
    window.scrollTo({ top: 0, behavior: 'smooth' });
  }
}

/**
 * Draws one changed item in its card, when the card at that place is its own;
 * otherwise the whole board.
 * @param {Item[]} items
 * @param {number} at
 */
function renderCard(items, at) {
  const record = state.cards[at];
  if (state.cards.length !== items.length || !record || record.key !== keyOf(items[at])) {
    renderBoard(items);
    return;
  }
  syncCard(record, items[at], at === 0);
  renderFooter(items.length);
}

// ---- Boards and changes ------------------------------------------------------

/**
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * Reads a snapshot into a board, or null when it is no object.
 * @param {unknown} payload
 * @returns {Board | null}
 */
function boardOf(payload) {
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
function stampNanos(stamp) {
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
function compareBoards(a, b) {
  if (a.sequence !== b.sequence) return a.sequence - b.sequence;
  const x = stampNanos(a.updatedAt);
  const y = stampNanos(b.updatedAt);
  if (x === null || y === null || x === y) return 0;
  return x < y ? -1 : 1;
}

/**
 * Shows a board whole.
 * @param {Board} board
 * @param {RenderOptions} [options]
 */
function showBoard(board, options) {
  state.accepting = board.accepting;
  state.sequence = board.sequence;
  state.updatedAt = board.updatedAt;
  renderAccepting();
  renderBoard(board.items, options);
}

/**
 * How one change acts on the board. Each returns what to draw: the position of
 * the one card it changed, 'board' for the list, 'switch' for the accept
 * switch, or null when the change does not fit the board.
 * @type {Record<string, (board: Board, change: Record<string, any>) => number | 'board' | 'switch' | null>}
 */
const CHANGE_OPS = {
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
    board.items[change.at] = { ...held, answer: `${held.answer ?? ''}${change.text}`, streaming: change.streaming === true };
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
};

/**
 * Applies a change to the board in place.
 * @param {Board} board
 * @param {Record<string, any>} change
 * @returns {number | 'board' | 'switch' | null} what to draw, or null when it does not fit
 */
function applyChange(board, change) {
  const op = Object.hasOwn(CHANGE_OPS, change.op) ? CHANGE_OPS[change.op] : undefined;
  if (!op || typeof change.sequence !== 'number' || typeof change.updatedAt !== 'string') return null;
  if (change.at !== undefined && !Number.isInteger(change.at)) return null;
  const drawn = op(board, change);
  if (drawn === null) return null;
  board.sequence = change.sequence;
  board.updatedAt = change.updatedAt;
  return drawn;
}

/**
 * Whether a newer state reply on screen holds back this board from the stream.
 * @param {Board} board
 */
function heldBack(board) {
  const held = stream.heldBy;
  if (!held) return false;
  if (performance.now() < held.until && compareBoards(board, held) < 0) return true;
  stream.heldBy = null;
  return false;
}

/**
 * Draws the stream's board after a change: only the card it touched when the
 * cards show the board as it was, else the whole board.
 * @param {number | 'board' | 'switch'} what
 * @param {RenderOptions} [options]
 */
function drawStreamBoard(what, options) {
  const board = stream.board;
  if (!board || heldBack(board)) return;
  if (!stream.shown || what === 'board') {
    showBoard(board, options);
    stream.shown = true;
    return;
  }
  state.accepting = board.accepting;
  state.sequence = board.sequence;
  state.updatedAt = board.updatedAt;
  if (what === 'switch') {
    renderAccepting();
    renderFooter(board.items.length);
  } else {
    renderCard(board.items, what);
  }
}

// ---- Server ----------------------------------------------------------------

/** @param {unknown} error */
function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Reads the board once. Its reply can land after a newer board from the
 * stream; it is shown only when it is newer than what is shown. A failure is
 * ignored: the event stream catches up.
 */
async function loadState() {
  let board;
  try {
    const response = await fetch('api/state', { cache: 'no-store' });
    board = boardOf(await response.json());
  } catch {
    // Unreachable server or a reply that is not JSON: keep what is shown.
    return;
  }
  if (!board || (state.drawn && compareBoards(board, state) <= 0)) return;
  showBoard(board, { scrollToTop: false });
  stream.shown = false;
  // The stream's board may still be older; it waits until it has caught up.
  const held = { sequence: board.sequence, updatedAt: board.updatedAt, until: performance.now() + STATE_REPLY_HOLD_MS };
  stream.heldBy = held;
  setTimeout(() => {
    if (stream.heldBy !== held) return;
    stream.heldBy = null;
    drawStreamBoard('board');
  }, STATE_REPLY_HOLD_MS);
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
 * @param {string} data
 * @returns {unknown} undefined when the data is no JSON
 */
function parseData(data) {
  try {
    return JSON.parse(data);
  } catch {
    return undefined;
  }
}

/** A whole board from the stream replaces the stream's board. */
function takeStreamBoard(board) {
  const previous = state.sequence;
  stream.board = board;
  stream.shown = false;
  drawStreamBoard('board', { scrollToTop: board.sequence > previous });
  setOnline();
}

/**
 * `state`: the whole board, from a server (or a stream) that sends only whole
 * boards. Data that is no JSON or no object changes nothing.
 * @param {MessageEvent} event
 */
function onStateEvent(event) {
  const board = boardOf(parseData(event.data));
  if (!board) return;
  // Such a stream shows no heartbeat to the page: silence says nothing.
  stream.heartbeatMs = 0;
  stream.change = null;
  takeStreamBoard(board);
}

/**
 * `board`: the whole board and its change number, the first event of every
 * connection and the catch-up after this page missed a change.
 * @param {MessageEvent} event
 */
function onBoardEvent(event) {
  const payload = parseData(event.data);
  const board = isObject(payload) ? boardOf(payload.board) : null;
  if (!board || !Number.isInteger(payload?.change)) {
    reopenStream();
    return;
  }
  stream.change = payload.change;
  const heartbeatMs = Number(payload.heartbeatMs);
  stream.heartbeatMs = Number.isFinite(heartbeatMs) && heartbeatMs > 0 ? heartbeatMs : 0;
  watchLink();
  takeStreamBoard(board);
}

/**
 * `change`: one change on top of the board held. One that names another base,
 * or does not fit the board, means the page no longer knows the board.
 * @param {MessageEvent} event
 */
function onChangeEvent(event) {
  const change = parseData(event.data);
  const board = stream.board;
  if (!board || stream.change === null || !isObject(change) || change.base !== stream.change || !Number.isInteger(change.change)) {
    reopenStream();
    return;
  }
  const previous = state.sequence;
  const what = applyChange(board, change);
  if (what === null) {
    reopenStream();
    return;
  }
  stream.change = change.change;
  stream.mismatches = 0;
  drawStreamBoard(what, { scrollToTop: board.sequence > previous });
  setOnline();
}

/** Notes that the link delivered something. */
function heard() {
  stream.lastHeard = performance.now();
}

/**
 * While the stream's heartbeat is known: after HEARTBEAT_MISSES periods with
 * nothing heard, the link is taken as lost, said so, and the stream opened again.
 */
function watchLink() {
  clearTimeout(stream.watchdog);
  stream.watchdog = undefined;
  if (stream.heartbeatMs <= 0) return;
  const limit = stream.heartbeatMs * HEARTBEAT_MISSES;
  const quiet = performance.now() - stream.lastHeard;
  if (quiet >= limit) {
    setConnection('offline', TEXT_STREAM_LOST);
    openStream();
    return;
  }
  stream.watchdog = setTimeout(watchLink, limit - quiet);
}

/**
 * Drops the stream after a change that did not fit and opens it again, which
 * starts from a whole board.
 */
function reopenStream() {
  stream.source?.close();
  stream.source = null;
  stream.board = null;
  stream.change = null;
  const delay = REOPEN_DELAYS_MS[Math.min(stream.mismatches, REOPEN_DELAYS_MS.length - 1)];
  stream.mismatches += 1;
  setTimeout(() => {
    if (stream.source === null) openStream();
  }, delay);
}

/**
 * Opens the event stream (closing one still open). After a failure the browser
 * reconnects on its own, and the first event of every connection is the whole
 * board.
 */
function openStream() {
  stream.source?.close();
  const source = new EventSource(EVENTS_URL);
  stream.source = source;
  stream.board = null;
  stream.change = null;
  heard();
  watchLink();
  /**
   * @param {string} type
   * @param {(event: MessageEvent) => void} handle
   */
  const listen = (type, handle) =>
    source.addEventListener(type, (event) => {
      if (stream.source !== source) return;
      heard();
      handle(/** @type {MessageEvent} */ (event));
    });
  listen('board', onBoardEvent);
  listen('change', onChangeEvent);
  listen('state', onStateEvent);
  listen('ping', () => {});
  listen('open', () => {
    // A new connection starts again from a whole board.
    stream.board = null;
    stream.change = null;
    setOnline();
  });
  source.addEventListener('error', () => {
    if (stream.source === source) setConnection('offline', TEXT_STREAM_LOST);
  });
}

/** Opens the event stream at start. */
function connectEvents() {
  openStream();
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

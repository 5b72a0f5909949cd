// Drawing: the status line, the accept controls, the cards and the footer,
// from the board the page holds. Nothing here talks to the server.
//
// Cards are kept by key: a new item inserts its card, a dropped one removes
// its card, the rest are patched in place, and an answer is rendered again only
// when its text or streaming flag changed. So the browser's scroll anchoring
// keeps a reader's place, and the caret, a text selection and a code block's
// sideways scroll survive every update.

import { keyOf } from './board-model.js';
import { elements } from './elements.js';
import { keepAwake, linkLost } from './wake-lock.js';
import { askPaint, createAnswerPainter, paintAnswer } from './answer-view.js';
import { createStallWatch } from './stalled-answers.js';

/** @typedef {import('./board-model.js').Item} Item */
/** @typedef {import('./board-model.js').Board} Board */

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
 * @property {import('./answer-view.js').AnswerPainter} painter paints answerBody
 * @property {string} indexLabel
 * @property {string} receivedAt
 * @property {string} question
 * @property {string | null} answer null until the first paint, so an empty answer is painted too
 * @property {boolean | null} paintedStreaming
 * @property {boolean | null} paintedLatest whether the card was last painted as the newest
 * @property {boolean | null} badgesHidden the badge row's last painted visibility
 */

/** @typedef {{scrollToTop?: boolean}} RenderOptions */

/**
 * A new card scrolls the page back to the top only when the reader is within
 * this many CSS pixels of it; someone reading further down is left alone.
 */
const SCROLL_TOP_LIMIT = 260;

const TEXT_ACCEPTING = '正在接收面试助手推送的问题';
const TEXT_PAUSED = '已暂停接收，问题仍会保存在面试助手中';
const TEXT_NO_QUESTION = '（本次未捕获到问题文本）';
const TEXT_NOTHING_YET = '尚未收到内容';
const TEXT_PILL_OFFLINE = '未连接';
const TEXT_STREAMING = '生成中';
const TEXT_STALLED = '已中断';

/** What the page shows; one per page. */
export const shown = {
  accepting: false,
  /** whether the event stream is lost or refused (told by the stream, cleared when online) */
  linkLost: false,
  updatedAt: '',
  /** whether any board has been drawn; until then any board is newer */
  drawn: false,
  /** @type {CardRecord[]} the cards shown, in order */
  cards: [],
  /** @type {Item[]} the items the cards show, in order */
  items: [],
};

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
export function formatTime(value) {
  if (value === null || value === undefined || value === '') return '';
  // The server sends up to nine digits of fraction; not every engine parses more than three.
  const date = new Date(String(value).replace(/(\.\d{3})\d+/, '$1'));
  if (Number.isNaN(date.getTime())) return '';
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

/**
 * @param {'online' | 'offline'} mode
 * @param {string} text
 * @param {{linkLost?: boolean}} [options] linkLost: the event stream itself is
 *   lost or refused, not just one request failed, so the accept pill cannot
 *   vouch for the server's switch and the phone's keep-awake video pauses
 */
export function setConnection(mode, text, options = {}) {
  if (mode === 'online') {
    keepAwake(true);
    shown.linkLost = false;
  } else if (options.linkLost) {
    linkLost();
    shown.linkLost = true;
  }
  elements.statusDot.classList.toggle('online', mode === 'online');
  elements.statusDot.classList.toggle('offline', mode === 'offline');
  elements.statusText.textContent = text;
  renderAccepting();
}

/**
 * Says why a request failed when the failure tells nothing of the link (an
 * undo the server refused): the status line takes the text, while the dot and
 * the accept pill keep showing the link's state. The next change on the
 * stream gives the line back to the link.
 * @param {string} text
 */
export function showRequestFailure(text) {
  elements.statusText.textContent = text;
}

export function setOnline() {
  setConnection('online', shown.accepting ? TEXT_ACCEPTING : TEXT_PAUSED);
}

/**
 * Shows the link's state as the stream reports it.
 * @param {import('./stream.js').Connection} connection
 */
export function showConnection(connection) {
  if (connection.state === 'online') {
    setOnline();
    return;
  }
  // At an address that no longer works the page will show nothing new: the
  // screen may sleep.
  if (connection.state === 'refused') keepAwake(false);
  setConnection('offline', connection.message, { linkLost: true });
  if (connection.state === 'refused' && connection.link) {
    const link = document.createElement('a');
    link.href = link.textContent = connection.link;
    elements.statusText.append(link);
  }
}

/**
 * Shows the switch as the server's reply to a control request says.
 * @param {boolean} accepting
 */
export function showAccepting(accepting) {
  shown.accepting = accepting;
  renderAccepting();
}

export function renderAccepting() {
  // While the stream is lost or refused the page cannot vouch for the server's
  // switch: a green "接收中" would promise pushes that may not arrive.
  elements.acceptPill.textContent = shown.linkLost ? TEXT_PILL_OFFLINE : shown.accepting ? '接收中' : '已暂停接收';
  elements.acceptPill.classList.toggle('accepting', shown.accepting && !shown.linkLost);
  elements.acceptPill.classList.toggle('offline', shown.linkLost);
  elements.acceptToggle.textContent = shown.accepting ? '关闭接受' : '开始接受';
  elements.acceptToggle.classList.toggle('primary', !shown.accepting);
}

// ---- Live region ------------------------------------------------------------

// The cards are not a live region: a screen reader would read the whole answer
// again for every piece. The announcer says each new question once, and each
// answer once, when it is finished.

/** @param {string} text */
function announce(text) {
  elements.announcer.textContent = text;
}

/** @param {Item} item */
function announceQuestion(item) {
  announce(`新问题：${item.question ? String(item.question) : TEXT_NO_QUESTION}`);
}

/**
 * @param {string} question
 * @param {string} answer the Markdown of the answer; read as text, its marks are left out
 */
function announceAnswer(question, answer) {
  const plain = answer
    .replace(/[`*_~#>|]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  announce(`回答完成：${question}。${plain}`);
}

// ---- Cards -----------------------------------------------------------------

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
  const streamingBadge = make('span', 'badge streaming', TEXT_STREAMING);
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
    painter: createAnswerPainter(answerBody),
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
    // "" only before the card's first paint: a change after it is a new question.
    const asked = record.question !== '';
    record.question = question;
    record.questionText.textContent = question;
    if (asked) newQuestionOnCard(record, item);
  }

  const streaming = Boolean(item.streaming);
  const answer = item.answer ? String(item.answer) : '';
  const badgesHidden = !latest && !streaming;
  if (badgesHidden !== record.badgesHidden) {
    record.badgesHidden = badgesHidden;
    record.badges.hidden = badgesHidden;
  }
  if (record.paintedStreaming === true && !streaming) announceAnswer(record.question, answer);
  if (answer !== record.answer || streaming !== record.paintedStreaming) {
    // A new card shows its answer at once; later changes are painted at the
    // next frame, so a burst of pieces costs one paint.
    const first = record.answer === null;
    record.answer = answer;
    record.paintedStreaming = streaming;
    record.streamingBadge.hidden = !streaming;
    record.painter.answer = answer;
    record.painter.streaming = streaming;
    if (first) paintAnswer(record.painter);
    else askPaint(record.painter);
    if (streaming) stalls.piece(record.key);
    else stalls.settled(record.key);
  }
}

// ---- Answers that stopped growing --------------------------------------------

const stalls = createStallWatch(showStalled);

/**
 * Marks a card whose streaming answer has had no piece for a while as
 * interrupted ("已中断", a still caret), or takes the mark away.
 * @param {string} key
 * @param {boolean} stalled
 */
function showStalled(key, stalled) {
  const record = shown.cards.find((r) => r.key === key);
  if (!record) return;
  record.card.classList.toggle('stalled', stalled);
  record.streamingBadge.classList.toggle('stalled', stalled);
  record.streamingBadge.textContent = stalled ? TEXT_STALLED : TEXT_STREAMING;
}

/**
 * Whether an item's card shows its answer as interrupted.
 * @param {Item} item
 */
export function answerStalled(item) {
  return stalls.isStalled(keyOf(item));
}

/**
 * An item pushed again under its id with another question: its card changes
 * where it stands, which may be far from the reader. It is said like a new
 * card, and a card off the screen raises the pill, which takes the reader to it.
 * @param {CardRecord} record
 * @param {Item} item
 */
function newQuestionOnCard(record, item) {
  announceQuestion(item);
  const { top, bottom } = record.card.getBoundingClientRect();
  if (top >= window.innerHeight || bottom <= 0) showNewQuestionPill(record.card);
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
  const byKey = new Map();
  /** @type {CardRecord[]} */
  const leftOver = [];
  for (const record of shown.cards) {
    if (byKey.has(record.key)) leftOver.push(record);
    else byKey.set(record.key, record);
  }
  const records = items.map((item, i) => {
    const record = byKey.get(keyOf(item));
    if (!record) {
      // A card that arrives after the first drawing is a new question.
      if (shown.drawn) announceQuestion(item);
      return createCard(item, i === 0);
    }
    byKey.delete(record.key);
    syncCard(record, item, i === 0);
    return record;
  });
  leftOver.push(...byKey.values());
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

/**
 * Footer and empty state for a board of `count` items.
 * @param {number} count
 */
export function renderFooter(count) {
  setText(elements.counter, String(count));
  setText(
    elements.updatedAt,
    count > 0 && shown.updatedAt !== '' ? `最近更新 ${formatTime(shown.updatedAt)}` : TEXT_NOTHING_YET,
  );
  if (elements.emptyState.hidden !== count > 0) elements.emptyState.hidden = count > 0;
}

/**
 * Draws the board: inserts the cards of new items, removes those of items that
 * are gone, patches the rest.
 * @param {Item[]} items
 * @param {RenderOptions} [options]
 */
export function renderBoard(items, options) {
  // Read before the list changes: once a card is in above the reader, the
  // browser's scroll anchoring moves the offset to keep their place.
  const nearTop = window.scrollY < SCROLL_TOP_LIMIT;
  const firstKey = shown.cards.length > 0 ? shown.cards[0].key : null;

  const { records, leftOver } = matchCards(items);
  const keptKeys = leftOver.length > 0 ? new Set(records.map((r) => r.key)) : null;
  for (const record of leftOver) {
    record.card.remove();
    // A key shown twice leaves one card over while the other one stays watched.
    if (!keptKeys?.has(record.key)) stalls.settled(record.key);
  }
  placeCards(records);
  shown.cards = records;
  shown.items = items;
  shown.drawn = true;
  renderFooter(items.length);

  const newFirst = records.length > 0 && records[0].key !== firstKey;
  if (options?.scrollToTop && newFirst) {
    // A reader further down is never moved; a pill tells them instead.
    if (nearTop) window.scrollTo({ top: 0, behavior: 'smooth' });
    else showNewQuestionPill();
  }
}

/** @type {HTMLButtonElement | null} */
let newQuestionPill = null;
/** @type {HTMLElement | null} the card the pill takes the reader to; null for the top */
let newQuestionCard = null;

/** Whether the reader has come to what the pill points at on their own. */
function newQuestionSeen() {
  if (!newQuestionCard) return window.scrollY < SCROLL_TOP_LIMIT;
  if (!newQuestionCard.isConnected) return true;
  const { top, bottom } = newQuestionCard.getBoundingClientRect();
  return top < window.innerHeight && bottom > 0;
}

/**
 * The "新问题" pill at the top of the window; a click goes up to the new card,
 * or to the card given, whose question changed off the screen.
 * @param {HTMLElement} [card]
 */
function showNewQuestionPill(card) {
  if (!newQuestionPill) {
    const pill = document.createElement('button');
    pill.type = 'button';
    pill.id = 'new-question';
    pill.className = 'new-question-pill';
    pill.textContent = '新问题';
    pill.title = '回到顶部查看新问题';
    pill.hidden = true;
    pill.addEventListener('click', () => {
      pill.hidden = true;
      if (newQuestionCard?.isConnected) newQuestionCard.scrollIntoView({ block: 'start', behavior: 'smooth' });
      else window.scrollTo({ top: 0, behavior: 'smooth' });
    });
    // Once the reader is there on their own, the pill has said its piece.
    window.addEventListener(
      'scroll',
      () => {
        if (!pill.hidden && newQuestionSeen()) pill.hidden = true;
      },
      { passive: true },
    );
    document.body.append(pill);
    newQuestionPill = pill;
  }
  newQuestionCard = card ?? null;
  newQuestionPill.title = card ? '查看改变了问题的卡片' : '回到顶部查看新问题';
  newQuestionPill.hidden = false;
}

/**
 * Draws one changed item in its card, when the card at that place is its own;
 * otherwise the whole board.
 * @param {Item[]} items
 * @param {number} at
 */
export function renderCard(items, at) {
  const record = shown.cards[at];
  if (shown.cards.length !== items.length || !record || record.key !== keyOf(items[at])) {
    renderBoard(items);
    return;
  }
  syncCard(record, items[at], at === 0);
  shown.items = items;
  renderFooter(items.length);
}

/**
 * Shows a board whole.
 * @param {Board} board
 * @param {RenderOptions} [options]
 */
export function showBoard(board, options) {
  noteBoard(board);
  renderAccepting();
  renderBoard(board.items, options);
}

/**
 * Takes a board's switch and time as shown, without drawing.
 * @param {Board} board
 */
export function noteBoard(board) {
  shown.accepting = board.accepting;
  shown.updatedAt = board.updatedAt;
}

/**
 * Shows a board the stream hands on, drawing only what its change touched: one
 * card, the switch, or the whole board.
 * @param {Board} board
 * @param {import('./board-model.js').Touched} touched
 * @param {RenderOptions} [options]
 */
export function showStreamBoard(board, touched, options) {
  if (touched === 'board') {
    showBoard(board, options);
    return;
  }
  noteBoard(board);
  if (touched === 'switch') {
    renderAccepting();
    renderFooter(board.items.length);
  } else {
    renderCard(board.items, touched);
  }
}

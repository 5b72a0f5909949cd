// The stream follower: follows the board through api/state and the change
// stream api/events?changes=1, keeps the board the stream has given, and hands
// each board on, with what its change touched, to the one who draws it. It
// draws nothing itself, so it runs in node as well as in the page.
//
// The server is the only truth. The stream's first event is the whole board;
// each later event is one change on top of the board the page holds, named by
// the change it follows, so the page redraws only the card that changed.
// Anything that does not fit (a change on top of another board, a position
// holding another item, data that does not parse) drops the stream and opens
// it again, which starts from a whole board. A server that sends only whole
// boards (`state` events) is followed as well.
//
// Every request is relative to the page, so the page works at "/" and under a
// path prefix alike.

import { applyChange, boardOf, compareBoards, isObject } from './board-model.js';

/** @typedef {import('./board-model.js').Board} Board */
/** @typedef {import('./board-model.js').Touched} Touched */
/** @typedef {import('./board-view.js').RenderOptions} RenderOptions */

/**
 * The link's state as the page should say it: `online`; `lost` (the stream is
 * gone, reconnecting), with the message to show; `refused` (this page's
 * address no longer works after a restart: the screen may sleep), with the
 * message and, where the page can know it, the new address.
 * @typedef {{state: 'online'} | {state: 'lost', message: string} | {state: 'refused', message: string, link?: string}} Connection
 */

/**
 * Who is told: `onBoard` gets each board to show and what its change touched
 * (a card's position, 'switch', or 'board' for the whole board, as when it
 * does not show the board before); `onConnection` the link's state.
 * @typedef {object} StreamHandlers
 * @property {(board: Board, touched: Touched, options?: RenderOptions) => void} onBoard
 * @property {(connection: Connection) => void} onConnection
 */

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

const TEXT_STREAM_LOST = '与显示服务的连接已断开，正在自动重连…';
const TEXT_TOKEN_REFUSED = '访问口令已更改或缺失：请打开 corvelanter 启动时显示的新地址（本页地址已失效）';
const TEXT_TOKEN_ADDED = '显示端重启后设了访问口令：请打开 corvelanter 启动时显示的新地址（本页地址已失效）';
const TEXT_TOKEN_DROPPED = '显示端重启后不再使用访问口令，本页地址已失效：请打开新地址 ';
/**
 * A page whose access token is refused asks again this seldom: a restart with
 * -token=auto made a new address, and only the same fixed token coming back
 * would let this page in again.
 */
const TOKEN_RETRY_MS = 30000;
/** After any other refusal of the stream (the browser does not retry those itself). */
const REFUSED_RETRY_MS = 5000;

/** @type {StreamHandlers} told nothing until connectEvents */
const handlers = { onBoard: () => {}, onConnection: () => {} };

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
  /** the newest board handed on, by which an older reply or stream board is known */
  handed: {
    /** whether any board has been handed on; until then any board is newer */
    any: false,
    sequence: 0,
    updatedAt: '',
  },
};

// ---- Handing the stream's board on ------------------------------------------

/**
 * @param {Board} board
 * @param {Touched} touched
 * @param {RenderOptions} [options]
 */
function handOn(board, touched, options) {
  stream.handed.any = true;
  stream.handed.sequence = board.sequence;
  stream.handed.updatedAt = board.updatedAt;
  handlers.onBoard(board, touched, options);
}

/** The stream is up: says so. */
function setOnline() {
  handlers.onConnection({ state: 'online' });
}

/** @param {string} message why the stream is lost */
function setLost(message) {
  handlers.onConnection({ state: 'lost', message });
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
 * Hands the stream's board on after a change: as touching only what it touched
 * when the cards show the board as it was, else as the whole board.
 * @param {Touched} what
 * @param {RenderOptions} [options]
 */
function handOnStreamBoard(what, options) {
  const board = stream.board;
  if (!board || heldBack(board)) return;
  const touched = stream.shown ? what : 'board';
  stream.shown = true;
  handOn(board, touched, options);
}

// ---- Reading the board ------------------------------------------------------

/**
 * Reads the board once. Its reply can land after a newer board from the
 * stream; it is shown only when it is newer than what is shown. A failure is
 * ignored: the event stream catches up.
 */
export async function loadState() {
  let board;
  try {
    const response = await fetch('api/state', { cache: 'no-store' });
    board = boardOf(await response.json());
  } catch {
    // Unreachable server or a reply that is not JSON: keep what is shown.
    return;
  }
  const handed = stream.handed;
  if (!board || (handed.any && compareBoards(board, handed) <= 0)) return;
  handOn(board, 'board', { scrollToTop: false });
  stream.shown = false;
  // The stream's board may still be older; it waits until it has caught up.
  const held = { sequence: board.sequence, updatedAt: board.updatedAt, until: performance.now() + STATE_REPLY_HOLD_MS };
  stream.heldBy = held;
  setTimeout(() => {
    if (stream.heldBy !== held) return;
    stream.heldBy = null;
    handOnStreamBoard('board');
  }, STATE_REPLY_HOLD_MS);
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

/**
 * A whole board from the stream replaces the stream's board.
 * @param {Board} board
 */
function takeStreamBoard(board) {
  const previous = stream.handed.sequence;
  stream.board = board;
  stream.shown = false;
  handOnStreamBoard('board', { scrollToTop: board.sequence > previous });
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
  if (!board || !isObject(payload) || !Number.isInteger(payload.change)) {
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
  if (
    !board ||
    stream.change === null ||
    !isObject(change) ||
    change.base !== stream.change ||
    !Number.isInteger(change.change)
  ) {
    reopenStream();
    return;
  }
  const previous = stream.handed.sequence;
  const what = applyChange(board, change);
  if (what === null) {
    reopenStream();
    return;
  }
  stream.change = change.change;
  stream.mismatches = 0;
  handOnStreamBoard(what, { scrollToTop: board.sequence > previous });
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
    setLost(TEXT_STREAM_LOST);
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
    if (stream.source !== source) return;
    // CONNECTING: the browser retries by itself. CLOSED: the server answered
    // with something other than a stream (401 after a restart with a new
    // access token, for one), and the browser has given up on it.
    if (source.readyState === EventSource.CLOSED) {
      streamRefused(source);
      return;
    }
    setLost(TEXT_STREAM_LOST);
  });
}

/**
 * Why the server refused the stream after a restart that changed the page's
 * address: "changed" (this page's token is refused: another token), "added" (the
 * page had no token and one is asked for now), "dropped" (no token any more: the
 * page's path is unknown there, while the server answers at its root); null for
 * anything else. The page has its token, if any, as the first part of its path.
 * @returns {Promise<'changed' | 'added' | 'dropped' | null>}
 */
async function refusalReason() {
  const underToken = location.pathname !== '/';
  try {
    const status = (await fetch('api/health', { cache: 'no-store' })).status;
    if (status === 401) return underToken ? 'changed' : 'added';
    if (status !== 404 || !underToken) return null;
    const root = await fetch(new URL('/api/health', location.origin), { cache: 'no-store' });
    return root.ok && (await root.json()).app === 'corvelanter' ? 'dropped' : null;
  } catch {
    return null; // the server is gone as well: the stream is simply lost
  }
}

/**
 * After the server refused the stream: says why when the page's address changed
 * (with the new address where the page can know it), and tries again only slowly,
 * in case the old address comes back.
 * @param {EventSource} source
 */
async function streamRefused(source) {
  stream.heartbeatMs = 0;
  watchLink();
  const reason = await refusalReason();
  if (stream.source !== source) return;
  // At an address that no longer works the page will show nothing new.
  if (reason === 'dropped') {
    handlers.onConnection({ state: 'refused', message: TEXT_TOKEN_DROPPED, link: `${location.origin}/` });
  } else if (reason) {
    handlers.onConnection({ state: 'refused', message: reason === 'changed' ? TEXT_TOKEN_REFUSED : TEXT_TOKEN_ADDED });
  } else {
    setLost(TEXT_STREAM_LOST);
  }
  setTimeout(
    () => {
      if (stream.source === source) openStream();
    },
    reason ? TOKEN_RETRY_MS : REFUSED_RETRY_MS,
  );
}

/**
 * Says that a clear made the board `sequence`: a reply or stream board older
 * than that is not shown over it.
 * @param {number} sequence
 */
export function noteCleared(sequence) {
  stream.handed.sequence = sequence;
}

/**
 * At start: reads the board once and opens the event stream, telling
 * `handlers` each board to show and the link's state.
 * @param {StreamHandlers} given
 */
export function connectEvents(given) {
  handlers.onBoard = given.onBoard;
  handlers.onConnection = given.onConnection;
  loadState();
  openStream();
}

// The stream follower in node, on mocked timers: how soon it reopens a stream
// it could not follow, how long a newer state reply holds back the stream's
// older boards, and when its watchdog takes a silent link as lost. The module
// runs as it does in the page; only EventSource, fetch, location and the clock
// are fakes on globalThis. Each test imports a fresh copy, since the module
// keeps one stream per page.
import { afterEach, beforeEach, describe, mock, test } from 'node:test';
import assert from 'node:assert/strict';

const TEXT_STREAM_LOST = '与显示服务的连接已断开，正在自动重连…';
const T0 = '2026-01-02T03:04:05.000000000Z';

/** An EventSource the test speaks for: it records what the module listens to. */
class FakeEventSource {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 2;
  /** @type {FakeEventSource[]} every source opened, in order */
  static opened = [];

  /** @param {string} url */
  constructor(url) {
    this.url = url;
    this.readyState = FakeEventSource.CONNECTING;
    /** @type {Map<string, ((event: {type: string, data?: string}) => void)[]>} */
    this.listeners = new Map();
    FakeEventSource.opened.push(this);
  }

  addEventListener(type, listener) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  close() {
    this.readyState = FakeEventSource.CLOSED;
  }

  /** Delivers one event; `data` is sent as JSON unless it is a string already. */
  emit(type, data) {
    const text = typeof data === 'string' || data === undefined ? data : JSON.stringify(data);
    for (const listener of this.listeners.get(type) ?? []) listener({ type, data: text });
  }
}

/** The board the server would send at `sequence`, with one item. */
function boardAt(sequence) {
  return {
    accepting: true,
    sequence,
    updatedAt: T0,
    items: [{ id: 'a', index: 1, question: 'Q', answer: '', streaming: true, receivedAt: T0 }],
  };
}

/** @type {{onBoard: {board: any, touched: any}[], onConnection: any[]}} */
let told;
/** @type {unknown} what api/state answers; undefined for a request that fails */
let stateReply;
let copies = 0;
const saved = {};

beforeEach(() => {
  for (const name of ['EventSource', 'fetch', 'location'])
    saved[name] = Object.getOwnPropertyDescriptor(globalThis, name);
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
  mock.method(performance, 'now', () => Date.now());
  FakeEventSource.opened = [];
  told = { onBoard: [], onConnection: [] };
  stateReply = undefined;
  globalThis.EventSource = FakeEventSource;
  globalThis.fetch = async (url) => {
    if (String(url) !== 'api/state' || stateReply === undefined) throw new TypeError('fetch failed');
    return { ok: true, status: 200, json: async () => stateReply };
  };
  globalThis.location = /** @type {any} */ ({ pathname: '/', origin: 'http://127.0.0.1:1' });
});

afterEach(() => {
  mock.timers.reset();
  mock.restoreAll();
  for (const [name, descriptor] of Object.entries(saved)) {
    if (descriptor) Object.defineProperty(globalThis, name, descriptor);
    else delete globalThis[name];
  }
});

/** Lets the module's pending promises (the state reply) settle. */
async function settle() {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

/** Starts a fresh copy of the module, as a page does, and returns its first stream. */
async function start() {
  copies += 1;
  const { connectEvents } = await import(`../../web/stream.js?copy=${copies}`);
  connectEvents({
    onBoard: (board, touched) => told.onBoard.push({ board, touched }),
    onConnection: (connection) => told.onConnection.push(connection),
  });
  await settle();
  return latest();
}

const latest = () => FakeEventSource.opened.at(-1);
const handedSequences = () => told.onBoard.map(({ board }) => board.sequence);

describe('each board is handed on with what its change touched', () => {
  // After the first board (change 1, sequence 1), one change on top of it.
  const cases = [
    { op: 'append', change: { at: 0, id: 'a', text: '答', streaming: true }, touched: 0 },
    { op: 'update', change: { at: 0, item: { id: 'a', index: 1, question: 'Q', answer: '改' } }, touched: 0 },
    { op: 'accepting', change: { accepting: false }, touched: 'switch' },
    { op: 'add', change: { item: { id: 'b', index: 2, question: 'Q2', answer: '' } }, touched: 'board' },
    { op: 'clear', change: {}, touched: 'board' },
  ];
  for (const { op, change, touched } of cases) {
    test(`${op}: ${touched}`, async () => {
      const source = await start();
      source.emit('board', { change: 1, heartbeatMs: 0, board: boardAt(1) });
      assert.deepEqual(
        told.onBoard.map((b) => b.touched),
        ['board'],
        'the first board is shown whole',
      );
      source.emit('change', { base: 1, change: 2, op, sequence: 2, updatedAt: T0, ...change });
      assert.deepEqual(
        told.onBoard.map((b) => b.touched),
        ['board', touched],
      );
      assert.equal(told.onBoard[1].board.sequence, 2);
      assert.equal(latest(), source, 'a change that fits keeps the stream');
    });
  }
});

describe('reopening a stream the page could not follow', () => {
  // By how many changes in a row did not fit: the wait before the stream is opened again.
  const cases = [
    { inRow: 1, waitMs: 0 },
    { inRow: 2, waitMs: 500 },
    { inRow: 3, waitMs: 2000 },
    { inRow: 4, waitMs: 5000 },
    { inRow: 5, waitMs: 10000 },
    { inRow: 7, waitMs: 10000 },
  ];
  const waits = [0, 500, 2000, 5000, 10000];
  for (const { inRow, waitMs } of cases) {
    test(`mismatch ${inRow} in a row: opened again after ${waitMs} ms`, async () => {
      let source = await start();
      for (let i = 1; i < inRow; i += 1) {
        source.emit('change', { base: 99, change: 100, op: 'update' });
        mock.timers.tick(waits[Math.min(i - 1, waits.length - 1)]);
        assert.notEqual(latest(), source, `mismatch ${i} reopened`);
        source = latest();
      }
      source.emit('change', { base: 99, change: 100, op: 'update' });
      assert.equal(source.readyState, FakeEventSource.CLOSED, 'the stream that did not fit is dropped');
      if (waitMs > 0) {
        mock.timers.tick(waitMs - 1);
        assert.equal(latest(), source, 'not opened again before its wait');
      }
      mock.timers.tick(waitMs > 0 ? 1 : 0);
      assert.notEqual(latest(), source);
      assert.equal(latest().url, 'api/events?changes=1');
    });
  }

  test('a change that fits ends the run: the next mismatch reopens at once', async () => {
    let source = await start();
    for (const wait of [0, 500, 2000]) {
      source.emit('change', 'no JSON');
      mock.timers.tick(wait);
      source = latest();
    }
    source.emit('board', { change: 7, heartbeatMs: 0, board: boardAt(3) });
    source.emit('change', { base: 7, change: 8, op: 'accepting', accepting: false, sequence: 4, updatedAt: T0 });
    assert.equal(told.onBoard.at(-1).touched, 'switch');
    source.emit('change', { base: 1, change: 9, op: 'accepting', accepting: true, sequence: 5, updatedAt: T0 });
    mock.timers.tick(0);
    assert.notEqual(latest(), source);
  });
});

describe('a newer state reply holds back older stream boards', () => {
  // The state reply is the board at sequence 5; the stream then sends its
  // first board at `streamSequence`, `afterMs` after the reply was shown.
  const cases = [
    { why: 'older, at once: held back until 3000 ms', streamSequence: 4, afterMs: 0, shownAtMs: 3000 },
    {
      why: 'older, just before the hold ends: held back until 3000 ms',
      streamSequence: 4,
      afterMs: 2999,
      shownAtMs: 3000,
    },
    { why: 'older, after the hold: shown at once', streamSequence: 4, afterMs: 3000, shownAtMs: 3000 },
    { why: 'the same board: shown at once', streamSequence: 5, afterMs: 0, shownAtMs: 0 },
    { why: 'newer: shown at once', streamSequence: 6, afterMs: 0, shownAtMs: 0 },
  ];
  for (const { why, streamSequence, afterMs, shownAtMs } of cases) {
    test(why, async () => {
      stateReply = boardAt(5);
      const source = await start();
      assert.deepEqual(handedSequences(), [5], 'the state reply is shown');
      assert.equal(told.onBoard[0].touched, 'board');
      mock.timers.tick(afterMs);
      source.emit('board', { change: 1, heartbeatMs: 0, board: boardAt(streamSequence) });
      if (shownAtMs > afterMs) {
        assert.deepEqual(handedSequences(), [5], 'held back');
        mock.timers.tick(shownAtMs - afterMs - 1);
        assert.deepEqual(handedSequences(), [5], 'still held back');
        mock.timers.tick(1);
      }
      assert.deepEqual(handedSequences(), [5, streamSequence]);
      assert.equal(told.onBoard.at(-1).touched, 'board', 'the stream board is shown whole');
    });
  }

  test('a state reply no newer than what is shown is not shown', async () => {
    const source = await start();
    source.emit('board', { change: 1, heartbeatMs: 0, board: boardAt(5) });
    stateReply = boardAt(5);
    const { loadState } = await import(`../../web/stream.js?copy=${copies}`);
    await loadState();
    assert.deepEqual(handedSequences(), [5]);
  });
});

describe('the heartbeat watchdog', () => {
  // After the first board, with its announced heartbeat: the events heard
  // (at ms after the board) and when the link is taken as lost (null: never
  // within a minute).
  const cases = [
    { why: 'silence for two periods', heartbeatMs: 1000, heard: [], lostAtMs: 2000 },
    { why: 'a ping puts the deadline off', heartbeatMs: 1000, heard: [1500], lostAtMs: 3500 },
    { why: 'pings every period keep it alive', heartbeatMs: 1000, heard: [900, 1800, 2700, 3600], lostAtMs: 5600 },
    { why: 'no heartbeat announced: silence says nothing', heartbeatMs: 0, heard: [], lostAtMs: null },
  ];
  for (const { why, heartbeatMs, heard, lostAtMs } of cases) {
    test(why, async () => {
      const source = await start();
      source.emit('board', { change: 1, heartbeatMs, board: boardAt(1) });
      assert.deepEqual(told.onConnection, [{ state: 'online' }]);
      let now = 0;
      for (const at of heard) {
        mock.timers.tick(at - now);
        now = at;
        source.emit('ping');
      }
      const end = lostAtMs ?? 60000;
      mock.timers.tick(end - 1 - now);
      assert.equal(latest(), source, 'still following the stream');
      assert.equal(told.onConnection.length, 1);
      mock.timers.tick(1);
      if (lostAtMs === null) {
        assert.equal(latest(), source);
        return;
      }
      assert.deepEqual(told.onConnection.at(-1), { state: 'lost', message: TEXT_STREAM_LOST });
      assert.equal(source.readyState, FakeEventSource.CLOSED, 'the silent stream is dropped');
      assert.notEqual(latest(), source, 'and opened again');
    });
  }

  test('a stream of whole boards shows no heartbeat: its silence says nothing', async () => {
    const source = await start();
    source.emit('board', { change: 1, heartbeatMs: 1000, board: boardAt(1) });
    source.emit('state', boardAt(2));
    mock.timers.tick(60000);
    assert.equal(latest(), source);
    assert.equal(told.onConnection.length, 2);
  });
});

// docs/openapi.yaml against the real server: every reply and every event the
// server sends is checked against the schema the document gives for it (with a
// JSON Schema 2020-12 validator, as OpenAPI 3.1 and 3.2 use), and every status and
// header the document names is met at least once, so the document can drift
// neither way.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { readEvents } from './support/event-reader.mjs';
import { ajv, check, checkStreamEvent, doc } from './support/openapi.mjs';
import { startServer, stopServer } from './support/server.mjs';

const resolve = (node) =>
  node?.$ref
    ? resolve(
        node.$ref
          .slice(2)
          .split('/')
          .reduce((n, k) => n[k], doc),
      )
    : node;

/** Every (path, method, status) the document names, and those the test met. */
const documented = new Set();
for (const [route, ops] of Object.entries(doc.paths))
  for (const [method, op] of Object.entries(ops))
    for (const status of Object.keys(op.responses)) documented.add(`${method.toUpperCase()} ${route} ${status}`);
const met = new Set();

/**
 * One request, its reply checked against the document's response for its status.
 * @param {{origin: string}} server
 * @param {string} method
 * @param {string} route
 * @param {{body?: string, headers?: Record<string, string>}} [init]
 */
async function call(server, method, route, init = {}) {
  const response = await fetch(server.origin + route, { method, body: init.body, headers: init.headers });
  const text = await response.text();
  const route0 = route.replace(/\?.*/, '');
  // A wrong method's reply is documented under the path's one operation.
  const op = doc.paths[route0][method.toLowerCase()] ? method.toLowerCase() : Object.keys(doc.paths[route0])[0];
  const key = `${op.toUpperCase()} ${route0} ${response.status}`;
  assert.ok(documented.has(key), `not in the document: ${method} ${route0} ${response.status}`);
  met.add(key);
  const reply = resolve(doc.paths[route0][op].responses[response.status]);
  for (const [name, header] of Object.entries(reply.headers ?? {})) {
    const value = response.headers.get(name);
    assert.ok(value !== null, `${key}: no ${name} header`);
    assert.ok(ajv.validate(header.schema, value), `${key}: ${name}: ${value}`);
  }
  const type = response.headers.get('content-type').split(';')[0];
  assert.ok(reply.content?.[type], `${key}: ${type} is not documented`);
  if (type !== 'application/json') return { status: response.status, json: null };
  const json = JSON.parse(text);
  const pointer =
    reply === doc.paths[route0][op].responses[response.status]
      ? `/paths/${route0.replaceAll('/', '~1')}/${op}/responses/${response.status}/content/application~1json/schema`
      : `/components/responses/${responseName(reply)}/content/application~1json/schema`;
  check(pointer, json, key);
  return { status: response.status, json };
}

const responseName = (reply) => Object.entries(doc.components.responses).find(([, r]) => r === reply)[0];

const pushBody = (item) => ({ body: JSON.stringify(item), headers: { 'Content-Type': 'application/json' } });

/**
 * Follows an event stream and keeps its events ({event, data}), until stop().
 * @param {string} url
 */
async function follow(url) {
  const events = [];
  const reader = await readEvents(url, ({ event, data }) => {
    if (event) events.push({ event, data });
  });
  assert.equal(reader.response.status, 200);
  assert.match(reader.response.headers.get('content-type'), /^text\/event-stream/);
  return {
    events,
    /** Waits until `count` events came; bounded. */
    async waitFor(count) {
      for (let i = 0; i < 500 && events.length < count; i++) await new Promise((r) => setTimeout(r, 10));
      assert.ok(events.length >= count, `only ${events.length} of ${count} events came`);
    },
    stop: reader.stop,
  };
}

/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('./support/server.mjs').Server} */
let guarded;
const TOKEN = 'openapi-Token_0123456789';

before(async () => {
  server = await startServer();
  guarded = await startServer({ args: ['-token', TOKEN] });
});

after(async () => {
  await stopServer(server);
  await stopServer(guarded);
});

test('every reply of the real server fits the document, and every documented status occurs', async (t) => {
  const changes = await follow(`${server.origin}/api/events?changes=1`);
  const plain = await follow(`${server.origin}/api/events`);
  t.after(() => Promise.all([changes.stop(), plain.stop()]));
  await changes.waitFor(1);
  await plain.waitFor(1);
  met.add('GET /api/events 200');

  await call(server, 'GET', '/api/health');
  await call(server, 'GET', '/api/state');
  assert.equal(
    (
      await call(
        server,
        'POST',
        '/api/push',
        pushBody({ id: 'q-1', question: '问', answer: '正在生成…', streaming: true }),
      )
    ).json.updated,
    false,
  );
  await call(server, 'POST', '/api/push', pushBody({ id: 'q-1', answer: '正在生成…三', streaming: true }));
  await call(
    server,
    'POST',
    '/api/push',
    pushBody({ id: 'q-1', answer: '三次握手。', streaming: false, timestamp: null }),
  );
  await call(server, 'POST', '/api/push', pushBody({ question: '', answer: '无 id', index: 7 }));
  await call(server, 'POST', '/api/push', pushBody({ id: 'q-2', question: '问二', answer: '流', streaming: true }));
  await call(server, 'GET', '/api/state');
  await call(server, 'POST', '/api/control', pushBody({ accepting: false }));
  assert.equal((await call(server, 'POST', '/api/push', pushBody({ answer: '暂停时' }))).json.reason, 'paused');
  await call(server, 'POST', '/api/control', pushBody({ accepting: true }));
  await call(server, 'POST', '/api/clear', { body: 'ignored' });
  assert.equal(
    (await call(server, 'POST', '/api/push', pushBody({ id: 'q-2', answer: '流的下一段', streaming: true }))).json
      .reason,
    'cleared',
  );
  await call(server, 'GET', '/api/state');
  await call(server, 'POST', '/api/clear/undo');
  await call(server, 'POST', '/api/clear/undo');
  await call(server, 'GET', '/api/health');
  for (const body of ['', '{', '{"answer":" "}', '{"answer":"a","id":"a b"}', '{"answer":"a","streaming":"yes"}']) {
    assert.equal((await call(server, 'POST', '/api/push', { body })).status, 400, body);
  }
  for (const body of ['{}', '{"accepting":0}'])
    assert.equal((await call(server, 'POST', '/api/control', { body })).status, 400);
  // The wrong method on every path.
  for (const [route, ops] of Object.entries(doc.paths)) {
    const wrong = ops.get ? 'POST' : 'GET';
    assert.equal((await call(server, wrong, route)).status, 405, route);
  }
  // With an access token: none is refused on every path; the header and the
  // path prefix are let in.
  for (const [route, ops] of Object.entries(doc.paths)) {
    const method = ops.get ? 'GET' : 'POST';
    assert.equal((await call(guarded, method, route)).status, 401, route);
  }
  assert.equal(
    (await call(guarded, 'GET', '/api/health', { headers: { Authorization: `Bearer ${TOKEN}` } })).status,
    200,
  );
  assert.equal((await call({ origin: `${guarded.origin}/${TOKEN}` }, 'GET', '/api/state')).status, 200);

  // 9 changes above (5 pushes taken, 2 switches, a clear, an undo); the plain
  // stream has a board for each, the change stream one event each (the undo as a
  // whole board).
  await changes.waitFor(1 + 9);
  await plain.waitFor(1 + 9);
  await changes.stop();
  await plain.stop();
  const seen = new Set();
  for (const { event, data } of changes.events) {
    checkStreamEvent({ event, data });
    seen.add(event === 'change' ? JSON.parse(data).op : event);
  }
  assert.deepEqual([...seen].sort(), ['accepting', 'add', 'append', 'board', 'clear', 'update']);
  for (const { event, data } of plain.events) {
    assert.equal(event, 'state');
    checkStreamEvent({ event, data });
  }

  // Guessing: past its free refusals an address has its refusals held back, a
  // bounded number at a time; a burst larger than that bound meets 429 at once.
  for (const route of Object.keys(doc.paths)) await burstOfGuesses(route);
  // Every place for an event stream taken (the program started with few descriptors).
  await streamsUntilRefused();

  // The statuses the test cannot bring about in a moment: a body too slow.
  const unmet = [...documented].filter((key) => !met.has(key) && !key.endsWith(' 408'));
  assert.deepEqual(unmet, []);
});

// The guess guard's refusals answered at once per address, and those it holds out
// their delay at a time over all addresses.
const FREE_REFUSALS = 5;
const MOST_DELAYED = 16;

/**
 * Requests without the token, in parallel, to one path of the guarded server: more
 * than its free refusals plus the delayed ones it holds at once. Each reply is a
 * 401 or a 429, and at least one is a 429 (checked as every reply, its Retry-After
 * included).
 * @param {string} route
 */
async function burstOfGuesses(route) {
  const method = doc.paths[route].get ? 'GET' : 'POST';
  const replies = await Promise.all(
    Array.from({ length: FREE_REFUSALS + MOST_DELAYED + 16 }, () => call(guarded, method, route)),
  );
  const statuses = replies.map((r) => r.status);
  assert.ok(
    statuses.every((s) => s === 401 || s === 429),
    `${route}: ${statuses}`,
  );
  assert.ok(statuses.includes(429), `${route}: no 429 in ${statuses}`);
}

/**
 * Opens event streams on a server with a small connection budget until one is
 * refused, then checks the refusal as every reply. Bounded: the budget of 32
 * connections leaves 24 places for streams.
 */
async function streamsUntilRefused() {
  const small = await startServer({ descriptorLimit: 96 });
  const open = [];
  try {
    let refused = false;
    for (let i = 0; i < 64 && !refused; i++) {
      const controller = new AbortController();
      const response = await fetch(`${small.origin}/api/events`, { signal: controller.signal });
      if (response.status === 503) {
        await response.text();
        refused = true;
      } else {
        assert.equal(response.status, 200);
        open.push(controller);
      }
    }
    assert.ok(refused, 'no stream was refused');
    assert.equal((await call(small, 'GET', '/api/events')).status, 503);
  } finally {
    for (const controller of open) controller.abort();
    await stopServer(small);
  }
}

test('the schemas refuse what the server must not send', () => {
  const rows = [
    ['/components/schemas/Item', { index: 0, question: '', answer: 'a', receivedAt: '2026-05-01T10:20:30Z' }],
    [
      '/components/schemas/Item',
      { index: 1, question: '', answer: 'a', streaming: false, receivedAt: '2026-05-01T10:20:30Z' },
    ],
    ['/components/schemas/Item', { id: '', index: 1, question: '', answer: 'a', receivedAt: '2026-05-01T10:20:30Z' }],
    ['/components/schemas/Timestamp', '2026-05-01T10:20:30.1234567890+08:00'],
    ['/components/schemas/Timestamp', '2026-05-01T10:20:30.50Z'],
    ['/components/schemas/Board', { accepting: true, sequence: 0, updatedAt: '0001-01-01T00:00:00Z', current: null }],
    [
      '/components/schemas/ChangeEvent',
      { change: 2, base: 1, op: 'clear', sequence: 1, updatedAt: '0001-01-01T00:00:00Z', at: 0 },
    ],
    [
      '/components/schemas/ChangeEvent',
      { change: 2, base: 1, op: 'append', at: 0, id: 'a', text: 'x', sequence: 1, updatedAt: '0001-01-01T00:00:00Z' },
    ],
  ];
  for (const [pointer, value] of rows) {
    const validate = ajv.getSchema(`openapi#${pointer}`);
    assert.equal(validate(value), false, `${pointer} took ${JSON.stringify(value)}`);
  }
});

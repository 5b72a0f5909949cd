// Snapshots that this system's server never sends but the client must still
// take in its stride. The page comes from the real server; its state load and
// event stream are answered by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, waitForStatus } from './support/browser.mjs';
import { useContextPerTest } from './support/fixture.mjs';

const shared = useContextPerTest({ timezoneId: 'UTC' });

const item = (over = {}) => ({
  index: 1,
  question: '问',
  answer: '答',
  receivedAt: '2026-05-01T10:20:30.123456789Z',
  ...over,
});
const snapshot = (over = {}) => ({
  accepting: true,
  sequence: 1,
  updatedAt: '2026-05-01T10:20:31Z',
  current: null,
  items: [],
  ...over,
});

/**
 * Opens the page with /api/state answered by `state` and the event stream by
 * the data lines in `events` (each one "state" event); the stream then ends,
 * so the page turns offline once it has handled every event.
 * @param {{state?: string, events?: string[]}} feed
 */
async function openWith({ state = 'not json', events = [] }) {
  const page = await shared.context.newPage();
  await page.route('**/api/state', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: state }),
  );
  // Whatever form of the stream the page asks for, it gets only `state` events,
  // as from a server that sends only whole boards.
  await page.route(
    (url) => url.pathname === '/api/events',
    (route) =>
      route.fulfill({
        status: 200,
        contentType: 'text/event-stream',
        body: events.map((data) => `event: state\ndata: ${data}\n\n`).join(''),
      }),
  );
  await page.goto(`${shared.server.origin}/`);
  await waitForStatus(page, 'offline');
  return page;
}

const board = (page) =>
  page.evaluate(() => ({
    cards: [...document.querySelectorAll('#card-list > .card')].map((card) => [
      card.querySelector('.index').textContent,
      card.querySelector('.meta').textContent,
      card.querySelector('.question .text').textContent,
    ]),
    empty: !document.getElementById('empty-state').hidden,
    counter: document.getElementById('counter').textContent,
    updated: document.getElementById('updated-at').textContent,
    // The stream has ended, so the pill says 未连接; the switch still shows what the snapshot said.
    toggle: document.getElementById('accept-toggle').textContent,
  }));

const cases = [
  {
    name: 'an empty list shows the empty state',
    events: [JSON.stringify(snapshot())],
    board: { cards: [], empty: true, counter: '0', updated: '尚未收到内容', toggle: '关闭接受' },
  },
  {
    name: 'no list but a current item shows that one card',
    events: [JSON.stringify(snapshot({ items: undefined, current: item({ index: 4 }) }))],
    board: {
      cards: [['问题 4', '10:20:30', '问']],
      empty: false,
      counter: '1',
      updated: '最近更新 10:20:31',
      toggle: '关闭接受',
    },
  },
  {
    name: 'items with an empty updatedAt say nothing has come yet',
    events: [JSON.stringify(snapshot({ updatedAt: '', items: [item()] }))],
    board: {
      cards: [['问题 1', '10:20:30', '问']],
      empty: false,
      counter: '1',
      updated: '尚未收到内容',
      toggle: '关闭接受',
    },
  },
  {
    name: 'a time that is no date-time shows as empty',
    events: [JSON.stringify(snapshot({ items: [item({ receivedAt: 'gestern', question: '' })] }))],
    board: {
      cards: [['问题 1', '', '（本次未捕获到问题文本）']],
      empty: false,
      counter: '1',
      updated: '最近更新 10:20:31',
      toggle: '关闭接受',
    },
  },
  {
    name: 'events that are not JSON or not an object change nothing',
    events: [
      JSON.stringify(snapshot({ accepting: false, items: [item()] })),
      'not json',
      '[1,2]',
      'null',
      '7',
      '"text"',
    ],
    board: {
      cards: [['问题 1', '10:20:30', '问']],
      empty: false,
      counter: '1',
      updated: '最近更新 10:20:31',
      toggle: '开始接受',
    },
  },
  {
    name: 'a stray non-object in the list is skipped',
    events: [JSON.stringify(snapshot({ items: [null, 5, item({ index: 2 })] }))],
    board: {
      cards: [['问题 2', '10:20:30', '问']],
      empty: false,
      counter: '1',
      updated: '最近更新 10:20:31',
      toggle: '关闭接受',
    },
  },
  {
    name: 'the state load alone draws the board, whatever its status',
    state: JSON.stringify(snapshot({ items: [item({ index: 9 })] })),
    events: [],
    board: {
      cards: [['问题 9', '10:20:30', '问']],
      empty: false,
      counter: '1',
      updated: '最近更新 10:20:31',
      toggle: '关闭接受',
    },
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const page = await openWith(c);
    if (c.state)
      await page.waitForFunction(() => document.querySelectorAll('.card').length > 0, null, { timeout: WAIT_MS });
    assert.deepEqual(await board(page), c.board);
  });
}

const keyCases = [
  { name: 'same number and arrival: patched in place', second: { answer: '改了' }, built: 1 },
  {
    name: 'same number, later arrival: a new card',
    second: { answer: '改了', receivedAt: '2026-05-01T10:00:01Z' },
    built: 2,
  },
  { name: 'an id given later: a new card', second: { answer: '改了', id: 'q1' }, built: 2 },
];

for (const c of keyCases) {
  test(`items without id, ${c.name}`, async () => {
    await shared.context.addInitScript(() => {
      window.__built = 0;
      new MutationObserver((records) => {
        for (const record of records)
          for (const node of record.addedNodes) if (node.tagName === 'ARTICLE') window.__built += 1;
      }).observe(document, { childList: true, subtree: true });
    });
    const first = item({ index: 1, receivedAt: '2026-05-01T10:00:00Z' });
    const page = await openWith({
      events: [
        JSON.stringify(snapshot({ items: [first] })),
        JSON.stringify(snapshot({ items: [{ ...first, ...c.second }] })),
      ],
    });
    assert.equal(await page.evaluate(() => document.querySelector('.card .body').textContent), '改了');
    assert.equal(await page.evaluate(() => window.__built), c.built);
  });
}

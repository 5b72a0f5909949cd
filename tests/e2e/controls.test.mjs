// The toolbar against the real server: accepting, clearing, their failures,
// and full screen.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { TEXT, WAIT_MS, waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { api, push } from './support/server.mjs';
import { useBoardPerTest } from './support/fixture.mjs';

const board = useBoardPerTest({ viewport: { width: 1800, height: 900 } });
/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('playwright-core').Page} */
let page;

beforeEach(async () => {
  ({ server, page } = board);
});

/**
 * Holds the next request to the route until release() is called, so a test can
 * look at the page while the request is in flight.
 * @param {import('playwright-core').Page} target
 * @param {string} route
 */
async function holdNextRequest(target, route) {
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  let arrived;
  const arrival = new Promise((resolve) => {
    arrived = resolve;
  });
  await target.route(
    `**${route}`,
    async (held) => {
      arrived(held.request());
      await released;
      await held.continue();
    },
    { times: 1 },
  );
  return { arrival, release };
}

const isDisabled = (id) => page.evaluate((i) => document.getElementById(i).disabled, id);

const acceptingControls = () =>
  page.evaluate(() => ({
    pill: document.getElementById('accept-pill').textContent,
    pillAccepting: document.getElementById('accept-pill').classList.contains('accepting'),
    toggle: document.getElementById('accept-toggle').textContent,
    togglePrimary: document.getElementById('accept-toggle').classList.contains('primary'),
  }));

test('pause and resume: the button is disabled while its request runs, then the controls follow the reply', async () => {
  const held = await holdNextRequest(page, '/api/control');
  await page.click('#accept-toggle');
  const request = await held.arrival;
  assert.equal(request.method(), 'POST');
  assert.equal(request.headers()['content-type'], 'application/json');
  assert.equal(request.postData(), '{"accepting":false}');
  assert.equal(await isDisabled('accept-toggle'), true);
  assert.equal((await acceptingControls()).pill, '接收中', 'nothing changes before the reply');
  held.release();

  await waitForText(page, '#accept-pill', '已暂停接收');
  await waitForStatus(page, 'online', TEXT.paused);
  await page.waitForFunction(() => !document.getElementById('accept-toggle').disabled, null, { timeout: WAIT_MS });
  assert.deepEqual(await acceptingControls(), {
    pill: '已暂停接收',
    pillAccepting: false,
    toggle: '开始接受',
    togglePrimary: true,
  });

  const paused = await api(server, '/api/push', { question: '暂停时', answer: '不应出现' });
  assert.equal(paused.json.reason, 'paused');

  await page.click('#accept-toggle');
  await waitForText(page, '#accept-pill', '接收中');
  await waitForStatus(page, 'online', TEXT.accepting);
  assert.deepEqual(await acceptingControls(), {
    pill: '接收中',
    pillAccepting: true,
    toggle: '关闭接受',
    togglePrimary: false,
  });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.card').length), 0);
  assert.equal((await api(server, '/api/state')).json.accepting, true);
});

test('a switch made elsewhere reaches the page through the event stream', async () => {
  await api(server, '/api/control', { accepting: false });
  await waitForText(page, '#accept-pill', '已暂停接收');
  await waitForStatus(page, 'online', TEXT.paused);
});

test('clear: disabled while running, then an empty board; the sequence goes on', async () => {
  await push(server, { question: '一', answer: '答一' });
  await push(server, { question: '二', answer: '答二' });
  await waitForCards(page, 2);

  const held = await holdNextRequest(page, '/api/clear');
  await page.click('#clear-board');
  const request = await held.arrival;
  assert.equal(request.method(), 'POST');
  assert.equal(request.postData(), null);
  assert.equal(await isDisabled('clear-board'), true);
  held.release();

  await waitForCards(page, 0);
  await page.waitForFunction(() => !document.getElementById('clear-board').disabled, null, { timeout: WAIT_MS });
  const shown = await page.evaluate(() => ({
    empty: document.getElementById('empty-state').hidden,
    counter: document.getElementById('counter').textContent,
    updated: document.getElementById('updated-at').textContent,
  }));
  assert.deepEqual(shown, { empty: false, counter: '0', updated: '尚未收到内容' });
  await waitForStatus(page, 'online', TEXT.accepting);

  await push(server, { question: '三', answer: '答三' });
  await waitForText(page, '.card .index', '问题 3');
});

const failures = [
  {
    name: 'clear answered 405',
    button: '#clear-board',
    route: '/api/clear',
    answer: (route) =>
      route.fulfill({ status: 405, contentType: 'application/json', body: '{"ok":false,"error":"x"}' }),
    text: (t) => t === '清屏失败：HTTP 405',
  },
  {
    name: 'clear with the server unreachable',
    button: '#clear-board',
    route: '/api/clear',
    answer: (route) => route.abort('connectionrefused'),
    text: (t) => t.startsWith('清屏失败：') && t.length > '清屏失败：'.length,
  },
  {
    name: 'clear answered with no JSON',
    button: '#clear-board',
    route: '/api/clear',
    answer: (route) => route.fulfill({ status: 200, contentType: 'text/plain', body: 'oops' }),
    text: (t) => t.startsWith('清屏失败：') && t.length > '清屏失败：'.length,
  },
  {
    name: 'control with the server unreachable',
    button: '#accept-toggle',
    route: '/api/control',
    answer: (route) => route.abort('connectionrefused'),
    text: (t) => t.startsWith('显示服务暂时无响应：') && t.length > '显示服务暂时无响应：'.length,
  },
  {
    name: 'control answered with an error envelope',
    button: '#accept-toggle',
    route: '/api/control',
    answer: (route) =>
      route.fulfill({
        status: 400,
        contentType: 'application/json',
        body: '{"ok":false,"error":"accepting 字段必填"}',
      }),
    text: (t) => t === '显示服务暂时无响应：accepting 字段必填',
  },
];

for (const f of failures) {
  test(`failure: ${f.name} shows the offline dot and its message, board and switch unchanged`, async () => {
    await push(server, { question: '留着', answer: '不变' });
    await waitForCards(page, 1);
    const before = await acceptingControls();
    await page.route(`**${f.route}`, f.answer, { times: 1 });
    await page.click(f.button);
    await waitForStatus(page, 'offline');
    const text = await page.evaluate(() => document.getElementById('status-text').textContent);
    assert.ok(f.text(text), text);
    await page.waitForFunction((b) => !document.querySelector(b).disabled, f.button, { timeout: WAIT_MS });
    assert.equal(await page.evaluate(() => document.querySelectorAll('.card').length), 1);
    assert.deepEqual(await acceptingControls(), before);
  });
}

test('full screen by button and by the f key; cards then span the whole width', async () => {
  const boardWidth = () =>
    page.evaluate(() => Math.round(document.querySelector('.board').getBoundingClientRect().width));
  assert.equal(await boardWidth(), 1440);

  await page.click('#fullscreen-toggle');
  await waitForText(page, '#fullscreen-toggle', '退出最大化');
  assert.equal(await page.evaluate(() => document.fullscreenElement === document.documentElement), true);
  assert.equal(await boardWidth(), 1800);

  await page.keyboard.press('F');
  await waitForText(page, '#fullscreen-toggle', '最大化');
  assert.equal(await boardWidth(), 1440);

  // With a modifier the key is the browser's: each pair below must toggle exactly once.
  const expected = ['退出最大化', '最大化', '退出最大化'];
  for (const [i, modifier] of ['Control', 'Alt', 'Meta'].entries()) {
    await page.keyboard.press(`${modifier}+f`);
    await page.keyboard.press('f');
    await waitForText(page, '#fullscreen-toggle', expected[i]);
  }
});

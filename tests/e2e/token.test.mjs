// The page under an access token, in Chromium against the real server started
// with -token: opened at /TOKEN/, it follows pushes and its controls work, and
// every request it makes stays below the token.
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { TEXT, WAIT_MS, waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';
import { useBrowser } from './support/fixture.mjs';

const TOKEN = 'e2e-Token_0123456789abc';

const chromium = useBrowser();
/** @type {import('./support/server.mjs').Server} */
let server;
/** The server as the assistant knows it: the base URL with the token. */
let prefixed;
/** @type {import('playwright-core').BrowserContext} */
let context;

beforeEach(async () => {
  server = await startServer({ args: ['-token', TOKEN] });
  prefixed = { ...server, origin: `${server.origin}/${TOKEN}` };
});

afterEach(async () => {
  await context?.close();
  await stopServer(server);
});

test('opened at /TOKEN/, the page follows pushes, pauses, clears and changes the font size', async () => {
  context = await chromium.browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const refused = [];
  page.on('response', (response) => {
    if (response.status() === 401) refused.push(response.url());
  });
  await page.goto(`${prefixed.origin}/`);
  await waitForStatus(page, 'online');

  await push(prefixed, { id: 'a', question: '第一个问题', answer: '第一个回答' });
  await waitForCards(page, 1);
  await push(prefixed, { id: 'b', question: '第二个问题', answer: '第二个回答' });
  await waitForCards(page, 2);

  await page.click('#accept-toggle');
  await waitForText(page, '#accept-pill', '已暂停接收');
  assert.equal((await api(prefixed, '/api/state')).json.accepting, false, 'the pause reached the server');
  await page.click('#accept-toggle');
  await waitForText(page, '#accept-pill', '接收中');

  await page.click('#font-increase');
  await waitForText(page, '#font-value', '32');
  const answerSize = await page.evaluate(
    () => getComputedStyle(document.querySelector('#card-list .answer .body')).fontSize,
  );
  assert.equal(answerSize, '32px');

  await page.click('#clear-board');
  await waitForCards(page, 0);
  assert.deepEqual((await api(prefixed, '/api/state')).json.items, [], 'the clear reached the server');

  assert.deepEqual(refused, [], 'no request of the page was refused');
  const outside = requests.filter((url) => !url.startsWith(`${prefixed.origin}/`));
  assert.deepEqual(outside, [], 'every request of the page stays below the token');
});

test('without the token the page address answers 401 and shows no board', async () => {
  context = await chromium.browser.newContext();
  const page = await context.newPage();
  const response = await page.goto(`${server.origin}/`);
  assert.equal(response.status(), 401);
  assert.equal(await page.locator('#card-list').count(), 0);
  assert.match(await page.textContent('body'), /访问口令/);
});

test('the address line shows the token, and a push to exactly that address arrives', async () => {
  context = await chromium.browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  await page.goto(`${prefixed.origin}/`);
  await waitForStatus(page, 'online');
  await page.waitForFunction(() => document.getElementById('local-address').textContent !== '');
  const shown = await page.textContent('#local-address');
  assert.ok(shown.endsWith(`/${TOKEN}`), `${shown} carries the token`);
  // The test server listens on loopback, so the address to enter is a loopback
  // one; traffic from the tests never leaves this machine.
  assert.equal(new URL(shown).hostname, '127.0.0.1', `${shown} is the loopback address the server listens on`);

  const reply = await fetch(`${shown}/api/push`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ question: '按页面地址推送', answer: '到了' }),
  });
  assert.equal(reply.status, 200);
  await waitForCards(page, 1);
});

/**
 * Restarts that change the page's address: the token the old page was opened
 * with, the one the server restarts with (null: none), and what the old page then
 * says (and the new address it links to, where it can know it).
 */
const RESTARTS = [
  {
    name: 'one token to another',
    before: TOKEN,
    after: `${TOKEN}-new`,
    says: /^访问口令已更改或缺失：.*新地址/,
    link: false,
  },
  {
    name: 'a token to none',
    before: TOKEN,
    after: null,
    says: /^显示端重启后不再使用访问口令，本页地址已失效：请打开新地址 /,
    link: true,
  },
  { name: 'none to a token', before: null, after: TOKEN, says: /^显示端重启后设了访问口令：.*新地址/, link: false },
];

for (const r of RESTARTS) {
  test(`after a restart from ${r.name}, the old page stops saying it reconnects and says why`, async () => {
    // The server of beforeEach has TOKEN; one without starts here where needed.
    if (r.before === null) {
      await stopServer(server);
      server = await startServer();
    }
    const base = r.before === null ? server.origin : `${server.origin}/${r.before}`;
    context = await chromium.browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
    context.setDefaultTimeout(WAIT_MS);
    const page = await context.newPage();
    await page.goto(`${base}/`);
    await waitForStatus(page, 'online');

    const port = server.port;
    await stopServer(server);
    await waitForStatus(page, 'offline', TEXT.lost);
    server = await startServer({ port, args: r.after === null ? [] : ['-token', r.after] });

    // The browser retries a lost stream within a few seconds; the new server refuses it.
    await page.waitForFunction(
      (lost) => {
        const text = document.getElementById('status-text').textContent;
        return text !== lost && text.includes('访问口令');
      },
      TEXT.lost,
      { timeout: 8000 },
    );
    const status = await page.textContent('#status-text');
    assert.match(status, r.says);
    assert.doesNotMatch(status, /重连/);
    assert.equal(await page.evaluate(() => document.getElementById('status-dot').className), 'status-dot offline');
    const link = await page.evaluate(() => document.querySelector('#status-text a')?.href ?? null);
    assert.equal(link, r.link ? `${server.origin}/` : null);
    if (r.link) {
      // The link leads to the board as the restarted server holds it.
      await push(server, { question: '重启后', answer: '新地址上的回答' });
      await page.click('#status-text a');
      await waitForStatus(page, 'online');
      await waitForCards(page, 1);
    }
  });
}

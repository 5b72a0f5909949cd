// The page under an access token, in Chromium against the real server started
// with -token: opened at /TOKEN/, it follows pushes and its controls work, and
// every request it makes stays below the token.
import { after, afterEach, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, launchBrowser, waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';

const TOKEN = 'e2e-Token_0123456789abc';

/** @type {import('playwright-core').Browser} */
let browser;
/** @type {import('./support/server.mjs').Server} */
let server;
/** The server as the assistant knows it: the base URL with the token. */
let prefixed;
/** @type {import('playwright-core').BrowserContext} */
let context;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  server = await startServer({ args: ['-token', TOKEN] });
  prefixed = { ...server, origin: `${server.origin}/${TOKEN}` };
});

afterEach(async () => {
  await context?.close();
  await stopServer(server);
});

test('opened at /TOKEN/, the page follows pushes, pauses, clears and changes the font size', async () => {
  context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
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
  context = await browser.newContext();
  const page = await context.newPage();
  const response = await page.goto(`${server.origin}/`);
  assert.equal(response.status(), 401);
  assert.equal(await page.locator('#card-list').count(), 0);
  assert.match(await page.textContent('body'), /访问口令/);
});

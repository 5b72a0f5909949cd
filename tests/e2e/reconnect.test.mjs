// The server going away and coming back on the same port: the page says it is
// offline, the browser reconnects by itself, and the new board replaces the old.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { TEXT, launchBrowser, openBoard, waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { push, startServer, stopServer } from './support/server.mjs';

/** The browser retries a lost event stream after about 3 s; a few retries may be needed. */
const RECONNECT_MS = 20000;

/** @type {import('playwright-core').Browser} */
let browser;
/** @type {import('./support/server.mjs').Server[]} */
const servers = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const server of servers) await stopServer(server, { kill: true });
});

test('offline text when the server goes away, online text and the new board after it comes back', async () => {
  const first = await startServer();
  servers.push(first);
  const { page } = await openBoard(browser, first.origin);
  await push(first, { question: '旧问题', answer: '旧答案' });
  await waitForCards(page, 1);
  await waitForStatus(page, 'online', TEXT.accepting);

  await stopServer(first, { kill: true });
  await waitForStatus(page, 'offline', TEXT.lost);
  assert.equal(
    await page.evaluate(() => document.querySelectorAll('.card').length),
    1,
    'the board stays while offline',
  );

  const second = await startServer({ port: first.port });
  servers.push(second);
  assert.equal(second.port, first.port);
  await waitForStatus(page, 'online', TEXT.accepting, RECONNECT_MS);
  await waitForCards(page, 0);
  await waitForText(page, '#counter', '0');

  await push(second, { question: '新问题', answer: '新答案' });
  await waitForText(page, '.card .question .text', '新问题');
});

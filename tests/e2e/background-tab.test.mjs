// The display's page is never cut for being slow: in a hidden tab of a CPU-starved
// browser it keeps its one event stream through a long run of heavy changes (large
// answers, boards cleared and refilled), which a slow reader holding old boards would
// be closed for, and it ends on the board as it stands.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { waitForStatus, WAIT_MS } from './support/browser.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';
import { useBrowser } from './support/fixture.mjs';

/** Longer than the server's heartbeat (15 s), the grace a lagging reader gets. */
const HEAVY_MS = 20000;
const ITEMS_PER_ROUND = 40;
/** 64 KiB answers of characters that escape: each round is megabytes on the wire. */
const ANSWER = '<b>&'.repeat(16 * 1024);

const chromium = useBrowser();
/** @type {import('./support/server.mjs').Server | undefined} */
let server;
/** @type {import('playwright-core').BrowserContext | undefined} */
let context;

afterEach(async () => {
  await context?.close();
  await stopServer(server);
});

test('a hidden, throttled page keeps its stream through heavy changes', { timeout: HEAVY_MS + 60000 }, async () => {
  server = await startServer();
  context = await chromium.browser.newContext({ viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(WAIT_MS);
  // Counts the page's stream openings and errors: a cut shows as an error and a
  // second opening.
  await context.addInitScript(() => {
    const Original = window.EventSource;
    Object.assign(window, { streamOpens: 0, streamErrors: 0 });
    window.EventSource = class extends Original {
      constructor(...args) {
        super(...args);
        this.addEventListener('open', () => window.streamOpens++);
        this.addEventListener('error', () => window.streamErrors++);
      }
    };
  });
  const page = await context.newPage();
  await page.goto(`${server.origin}/`);
  await waitForStatus(page, 'online');

  // Another tab in front, and the page's CPU slowed down eightfold.
  const other = await context.newPage();
  await other.goto('about:blank');
  await other.bringToFront();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 8 });

  const until = Date.now() + HEAVY_MS;
  let rounds = 0;
  while (Date.now() < until && rounds < 100) {
    for (let i = 0; i < ITEMS_PER_ROUND; i++) await push(server, { question: `第 ${rounds} 轮`, answer: ANSWER });
    await api(server, '/api/clear');
    rounds++;
  }
  await push(server, { question: '最后一个', answer: '最后的答案' });

  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await page.bringToFront();
  await page.waitForFunction(
    () => document.querySelector('#card-list > .card')?.textContent.includes('最后的答案'),
    null,
    {
      timeout: 60000,
    },
  );
  const stream = await page.evaluate(() => ({ opens: window.streamOpens, errors: window.streamErrors }));
  assert.deepEqual(stream, { opens: 1, errors: 0 }, `the stream was cut during ${rounds} heavy rounds`);
  const health = await api(server, '/api/health');
  assert.equal(health.json.subscribers, 1);
});

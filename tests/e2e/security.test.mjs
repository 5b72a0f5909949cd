// The page under its own Content-Security-Policy, in Chromium against the real
// server: everything the page does is allowed, and markup that a faulty renderer
// let through still cannot run script.
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import { WAIT_MS, nextFrames, waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { push, startServer, stopServer } from './support/server.mjs';
import { useBrowser } from './support/fixture.mjs';

/** A 1x1 PNG: an image an answer may show, from another origin over http. */
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

const chromium = useBrowser();
/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('playwright-core').BrowserContext} */
let context;
/** An image host on another port; records the headers of every request. */
let images;

/**
 * A small image server: /pixel.png is the image, anything else 404.
 * @returns {Promise<{origin: string, requests: import('node:http').IncomingHttpHeaders[], close: () => Promise<void>}>}
 */
async function startImageServer() {
  const requests = [];
  const srv = http.createServer((req, res) => {
    requests.push({ url: req.url, ...req.headers });
    if (req.url === '/pixel.png') {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': PIXEL.length });
      res.end(PIXEL);
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
  });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${srv.address().port}`,
    requests,
    close: () => new Promise((resolve) => srv.close(() => resolve())),
  };
}

/**
 * Opens the board in a fresh context that records every policy violation the
 * page reports, and every console error and uncaught exception.
 * @param {string} url
 * @param {(page: import('playwright-core').Page) => Promise<void>} [beforeLoad]
 */
async function openWatchedBoard(url, beforeLoad) {
  context = await chromium.browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample });
    });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  if (beforeLoad) await beforeLoad(page);
  const response = await page.goto(url);
  await waitForStatus(page, 'online');
  return { page, errors, documentHeaders: response.headers() };
}

const violations = (page) => page.evaluate(() => window.__violations);

beforeEach(async () => {
  images = await startImageServer();
  server = await startServer();
});

afterEach(async () => {
  await context?.close();
  await stopServer(server);
  await images.close();
});

test('the page runs under its policy: pushes with an image, font size, pause and clear report no violation', async () => {
  const { page, errors, documentHeaders } = await openWatchedBoard(`${server.origin}/`);
  assert.match(
    documentHeaders['content-security-policy'] ?? '',
    /script-src 'self'/,
    'the page is served under the policy',
  );
  assert.equal(documentHeaders['referrer-policy'], 'no-referrer');

  await push(server, {
    id: 'rich',
    question: '展示一下',
    answer: [
      '## 标题',
      '',
      '- **粗体** 与 *斜体* 和 `code`',
      '- [链接](https://example.com/)',
      '',
      '```js',
      'const x = 1;',
      '```',
      '',
      '| a | b |',
      '|---|---|',
      '| 1 | 2 |',
      '',
      `![像素](${images.origin}/pixel.png)`,
    ].join('\n'),
    streaming: true,
  });
  await waitForCards(page, 1);
  await page.waitForFunction(() => {
    const img = document.querySelector('#card-list img');
    return img !== null && img.complete && img.naturalWidth === 1;
  });
  const imageRequest = images.requests.find((r) => r.url === '/pixel.png');
  assert.ok(imageRequest, 'the image came from the image host');
  assert.equal(imageRequest.referer, undefined, 'the image host does not learn the display address');
  await push(server, { id: 'rich', question: '展示一下', answer: '完成', streaming: false });
  await waitForText(page, '#card-list .answer .body', '完成');

  await page.click('#font-increase');
  await waitForText(page, '#font-value', '32');
  await page.click('#accept-toggle');
  await waitForText(page, '#accept-pill', '已暂停接收');
  await page.click('#accept-toggle');
  await waitForText(page, '#accept-pill', '接收中');
  await page.click('#clear-board');
  await waitForCards(page, 0);
  await nextFrames(page);

  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
});

test('an inline handler in pushed markup is blocked even when the renderer lets it through', async () => {
  // A renderer that passes the answer through as markup: the fault the policy is
  // the second line of defence against.
  const passThrough = async (page) => {
    await page.route('**/markdown.js', (route) =>
      route.fulfill({
        contentType: 'text/javascript; charset=utf-8',
        body: [
          // The rest of the renderer's exports come from the real module: a
          // local export shadows a star export of the same name.
          "export * from './markdown.js?real';",
          'export function renderMarkdown(source) { return String(source); }',
          'export function normalizeSource(source) { return String(source); }',
          "export function renderTopBlocks(lines) { return [{ html: lines.join('\\n'), start: 0, next: lines.length, cellsLeft: 0 }]; }",
          'export default renderMarkdown;',
          '',
        ].join('\n'),
      }),
    );
  };
  const { page } = await openWatchedBoard(`${server.origin}/`, passThrough);

  await push(server, {
    question: 'q',
    answer: `<img id="bait" src="${images.origin}/missing.png" onerror="window.__ran = 'onerror'">`,
  });
  // The image fails to load, so its handler is due: it either runs or is refused.
  await page.waitForFunction(
    () => window.__ran !== undefined || window.__violations.some((v) => v.directive === 'script-src-attr'),
  );
  const bait = await page.evaluate(() => {
    const img = document.getElementById('bait');
    return img && { handler: img.getAttribute('onerror'), ran: window.__ran ?? null };
  });
  assert.deepEqual(
    bait,
    { handler: "window.__ran = 'onerror'", ran: null },
    'the markup got in, its handler did not run',
  );
  const refused = (await violations(page)).filter((v) => v.directive === 'script-src-attr');
  assert.equal(refused.length, 1, 'the policy refused the handler');
  assert.equal(refused[0].blocked, 'inline');
});

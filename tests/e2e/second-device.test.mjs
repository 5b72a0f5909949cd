// The display on a second device: the computer's page offers its address as a QR
// code that a phone can scan, the phone's page (plain http, no secure context)
// keeps its screen on with the muted video after one tap, and at phone sizes
// every control fits and the status line can be read whole.
//
// The phone is Chromium with a host name mapped to 127.0.0.1 (support/second-device.mjs):
// every request stays on loopback. A server listening on every interface only
// advertises the machine's LAN addresses; nothing here connects to them.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

import { TEXT, WAIT_MS, openBoard, waitForStatus } from './support/browser.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';
import { PHONES, launchSecondDevice, openOnPhone, phoneURL, scanCode } from './support/second-device.mjs';

const TEXT_TAP = '轻点屏幕以保持常亮';
/** The controls of the top bar; each must be reachable on a phone. */
const CONTROLS = [
  'accept-toggle',
  'font-decrease',
  'font-reset',
  'font-increase',
  'fullscreen-toggle',
  'theme-toggle',
  'export-board',
  'clear-board',
  'phone-open',
];

/** @type {import('playwright-core').Browser} */
let browser;
/** @type {import('./support/server.mjs').Server[]} */
let servers = [];
/** @type {import('playwright-core').BrowserContext[]} */
let contexts = [];

before(async () => {
  browser = await launchSecondDevice();
});
after(async () => {
  await browser?.close();
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
  for (const server of servers) await stopServer(server);
  servers = [];
});

/** @param {Parameters<typeof startServer>[0]} [options] */
async function serve(options) {
  const server = await startServer(options);
  servers.push(server);
  return server;
}

/**
 * The random token a server started with -token=auto printed in its banner.
 * @param {import('./support/server.mjs').Server} server
 */
function bannerToken(server) {
  const m = /http:\/\/127\.0\.0\.1:\d+\/([A-Za-z0-9_-]{24})\//.exec(server.output());
  assert.ok(m, `no token in the banner:\n${server.output()}`);
  return m[1];
}

/**
 * The codes a place shows, each decoded from a screenshot as a phone would.
 * @param {import('playwright-core').Page} page
 * @param {string} container
 */
async function scanAll(page, container) {
  await page.waitForFunction((c) => document.querySelector(c)?.dataset.state !== undefined, container);
  const canvases = page.locator(`${container} canvas.qr-canvas`);
  const texts = [];
  for (let i = 0; i < (await canvases.count()); i += 1) {
    const canvas = canvases.nth(i);
    const box = await canvas.boundingBox();
    assert.ok(box && box.width >= 200, `the code is ${box?.width}px wide, at least 200 with its quiet zone`);
    texts.push(await scanCode(canvas));
  }
  return texts;
}

/**
 * What the page should offer: the health reply's addresses with the page's path
 * (the token), or the page's own origin when the server names none.
 * @param {import('playwright-core').Page} page
 */
async function expectedCodes(page) {
  return page.evaluate(async () => {
    const health = await (await fetch('api/health')).json();
    const prefix = window.location.pathname.replace(/\/[^/]*$/, '');
    const addresses = health.addresses.length > 0 ? health.addresses : [window.location.origin];
    return addresses.map((/** @type {string} */ address) => address + prefix);
  });
}

const listenModes = [
  { name: 'every interface', host: '', args: [] },
  { name: 'every interface with -token=auto', host: '', args: ['-token=auto'] },
];

for (const mode of listenModes) {
  test(`${mode.name}: each code equals the page address with its token, the first the address line`, async () => {
    const server = await serve({ host: mode.host, args: mode.args });
    const token = mode.args.length > 0 ? bannerToken(server) : '';
    const computer = await openBoard(browser, `http://127.0.0.1:${server.port}${token ? `/${token}` : ''}`);
    contexts.push(computer.context);
    const { page } = computer;
    const expected = await expectedCodes(page);
    await page.waitForFunction(() => document.getElementById('local-address').textContent !== '');
    const addressLine = await page.textContent('#local-address');
    assert.equal(addressLine, expected[0]);
    if (token) assert.ok(addressLine.endsWith(`/${token}`), `${addressLine} carries the token`);

    if (new URL(expected[0]).hostname === '127.0.0.1') {
      // A machine without any LAN address: there is nothing a phone could open.
      assert.match(await page.textContent('#empty-codes'), /局域网地址/);
      return;
    }
    assert.deepEqual(await scanAll(page, '#empty-codes'), expected, 'the empty state');
    await page.click('#phone-open');
    assert.deepEqual(await scanAll(page, '#dialog-codes'), expected, 'the dialog');
    await page.click('#phone-dialog-close');
    assert.equal(await page.evaluate(() => document.getElementById('phone-dialog').open), false);

    // The phone that opened the page shows the same address, and its own dialog the same codes.
    const phone = await openOnPhone(browser, phoneURL(server, token), PHONES[0].viewport);
    contexts.push(phone.context);
    await phone.page.waitForFunction((t) => document.getElementById('local-address').textContent === t, addressLine);
    const lineEnd = await phone.page.evaluate(
      () => document.getElementById('local-address').getBoundingClientRect().right,
    );
    assert.ok(lineEnd <= PHONES[0].viewport.width, `the address line ends at ${lineEnd}px, within the screen`);
    await phone.page.tap('#menu-toggle');
    await phone.page.tap('#phone-open');
    assert.deepEqual(await scanAll(phone.page, '#dialog-codes'), expected, "the phone's dialog");
  });
}

test('one host: the code is the one address the server names', async () => {
  // A server bound to one LAN address would need traffic off loopback; its
  // health reply is what the page goes by, so the reply stands in for it here.
  const server = await serve();
  const oneHost = `http://192.168.1.5:${server.port}`;
  const prepare = (/** @type {import('playwright-core').BrowserContext} */ context) =>
    context.route('**/api/health', async (route) => {
      const health = await (await route.fetch()).json();
      await route.fulfill({ json: { ...health, addresses: [oneHost] } });
    });
  const { context, page } = await openBoard(browser, server.origin, {}, { prepare });
  contexts.push(context);
  await page.waitForFunction((a) => document.getElementById('local-address').textContent === a, oneHost);
  assert.deepEqual(await scanAll(page, '#empty-codes'), [oneHost]);
});

test('a loopback bind shows why other devices cannot connect instead of a code', async () => {
  const server = await serve();
  assert.deepEqual((await api(server, '/api/health')).json.addresses, [server.origin]);
  const { context, page } = await openBoard(browser, server.origin);
  contexts.push(context);
  await page.waitForFunction(() => document.getElementById('empty-codes').dataset.state === 'none');
  assert.match(await page.textContent('#empty-codes'), /其他设备无法连接/);
  await page.click('#phone-open');
  await page.waitForFunction(() => document.getElementById('dialog-codes').dataset.state === 'none');
  assert.match(await page.textContent('#dialog-codes'), /其他设备无法连接/);
  assert.equal(await page.locator('canvas').count(), 0);
});

/**
 * Lets the test hide and show the page as a phone does when the user switches
 * apps; the browser's own visibility cannot be changed from a test.
 */
function controllableVisibility() {
  let visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { get: () => visibility, configurable: true });
  Object.defineProperty(document, 'hidden', { get: () => visibility !== 'visible', configurable: true });
  /** @param {boolean} visible */
  window.__setVisible = (visible) => {
    visibility = visible ? 'visible' : 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

/**
 * Waits until the fallback video is playing, or paused, as asked.
 * @param {import('playwright-core').Page} page
 * @param {boolean} playing
 */
async function waitForVideo(page, playing) {
  await page.waitForFunction(
    (p) => {
      const video = /** @type {HTMLVideoElement | null} */ (document.getElementById('wake-video'));
      return p ? video !== null && !video.paused && video.currentTime > 0 : video === null || video.paused;
    },
    playing,
    { timeout: WAIT_MS },
  );
}

test('over plain http the video keeps the phone awake after one tap, and pauses while disconnected or hidden', async () => {
  const server = await serve({ host: '' });
  const prepare = (/** @type {import('playwright-core').BrowserContext} */ context) =>
    context.addInitScript(controllableVisibility);
  const { context, page } = await openOnPhone(browser, phoneURL(server), PHONES[0].viewport, { prepare });
  contexts.push(context);
  assert.deepEqual(await page.evaluate(() => [window.isSecureContext, 'wakeLock' in navigator]), [false, false]);

  // Before the tap: said once, nothing plays.
  await page.waitForFunction((t) => document.getElementById('wake-hint')?.textContent === t, TEXT_TAP);
  assert.equal(await page.evaluate(() => document.getElementById('wake-video')), null);
  await page.tap('main');
  await waitForVideo(page, true);
  assert.equal(await page.isVisible('#wake-hint'), false, 'the hint goes with the tap');

  await page.evaluate(() => window.__setVisible(false));
  await waitForVideo(page, false);
  await page.evaluate(() => window.__setVisible(true));
  await waitForVideo(page, true);

  const port = server.port;
  await stopServer(server);
  await waitForStatus(page, 'offline', TEXT.lost);
  await waitForVideo(page, false);
  assert.equal(await page.textContent('#accept-pill'), '未连接', 'the pill does not claim to accept');
  await serve({ host: '', port });
  await waitForStatus(page, 'online');
  await waitForVideo(page, true);
});

test('where the video cannot play either, the page says plainly that the screen may sleep', async () => {
  const server = await serve({ host: '' });
  const prepare = (/** @type {import('playwright-core').BrowserContext} */ context) =>
    context.route('**/wake.mp4', (route) => route.fulfill({ status: 404, body: '' }));
  const { context, page } = await openOnPhone(browser, phoneURL(server), PHONES[1].viewport, { prepare });
  contexts.push(context);
  await page.tap('main');
  await page.waitForFunction(() => /无法保持屏幕常亮/.test(document.getElementById('wake-hint')?.textContent ?? ''));
  assert.equal(await page.isVisible('#wake-hint'), true);
});

for (const phone of PHONES) {
  test(`${phone.name}: every control is reachable without sideways scrolling`, async () => {
    const server = await serve({ host: '' });
    const { context, page } = await openOnPhone(browser, phoneURL(server), phone.viewport);
    contexts.push(context);
    const width = phone.viewport.width;
    const sideways = () =>
      page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    for (const id of CONTROLS) {
      const control = page.locator(`#${id}`);
      if (!(await control.isVisible())) await page.tap('#menu-toggle');
      assert.ok(await control.isVisible(), `#${id} is shown`);
      const box = await control.boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= width, `#${id} lies within the ${width}px screen`);
      const hit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.id ?? null,
        [box.x + box.width / 2, box.y + box.height / 2],
      );
      assert.equal(hit, id, `#${id} is not covered`);
      const [scroll, client] = await sideways();
      assert.equal(scroll, client, 'nothing scrolls sideways');
    }
    // The menu's controls work from it: the font size goes up.
    if (!(await page.isVisible('#font-increase'))) await page.tap('#menu-toggle');
    await page.tap('#font-increase');
    assert.equal(await page.textContent('#font-value'), '32');
  });

  test(`${phone.name}: a refused page's whole status message can be read, and the pill says it is not connected`, async () => {
    const token = 'phone-Token_0123456789';
    const first = await serve({ host: '', args: ['-token', token] });
    const { context, page } = await openOnPhone(browser, phoneURL(first, token), phone.viewport);
    contexts.push(context);
    const port = first.port;
    await stopServer(first);
    await waitForStatus(page, 'offline', TEXT.lost);
    await serve({ host: '', port, args: ['-token', `${token}-new`] });
    await page.waitForFunction(() => document.getElementById('status-text').textContent.includes('访问口令'), null, {
      timeout: 8000,
    });
    const status = await page.evaluate(() => {
      const element = document.getElementById('status-text');
      const rect = element.getBoundingClientRect();
      return {
        clipped: element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight,
        right: rect.right,
        bottom: rect.bottom,
        text: element.textContent,
      };
    });
    assert.equal(status.clipped, false, `"${status.text}" is shown whole`);
    assert.ok(status.right <= phone.viewport.width && status.bottom <= phone.viewport.height);
    assert.equal(await page.textContent('#accept-pill'), '未连接');
  });
}

test('on a phone, a long code block streamed in bursts and pauses is coloured where a touch scroll brings it, and the caret blinks in the pauses', async () => {
  const server = await serve();
  const { context, page } = await openOnPhone(browser, phoneURL(server), PHONES[0].viewport);
  contexts.push(context);
  const line = (i) => `def f${i}(x):\n    return x * ${i}  # line ${i}\n`;
  const fence = (n) => `说明：\n\n\`\`\`python\n${Array.from({ length: n }, (_, i) => line(i)).join('')}`;
  // A placeholder first, as the assistant sends it, then the text in bursts.
  await push(server, { id: 'long', question: '写一段代码', answer: '正在生成…', streaming: true });
  await page.waitForSelector('.caret');
  const caretAnimation = () => page.evaluate(() => getComputedStyle(document.querySelector('.caret')).animationName);
  for (let n = 20; n <= 120; n += 20) {
    for (let k = 1; k <= 4; k++) {
      await push(server, { id: 'long', answer: fence(n - 4 + k), streaming: true });
      await sleep(40);
    }
    // In each pause the caret blinks.
    await page.waitForFunction(
      (n) => document.querySelector('#card-list pre code')?.textContent.includes(`# line ${n - 1}\n`),
      n,
    );
    await page.waitForSelector('body:not(.pieces-arriving)');
    assert.equal(await caretAnimation(), 'caret-blink');
  }
  // The page followed the growing end; the reader goes back to the start of
  // the answer, so the end of the block lies far below the phone's screen, and
  // swipes bring it up.
  await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
  const endTop = () =>
    page.evaluate(
      () => document.querySelector('#card-list pre.code-block .code-part:last-child').getBoundingClientRect().top,
    );
  assert.ok((await endTop()) > PHONES[0].viewport.height, 'the end of the block starts below the screen');
  const cdp = await context.newCDPSession(page);
  for (let swipe = 0; swipe < 60 && (await endTop()) > PHONES[0].viewport.height / 2; swipe++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 200, y: 700 }] });
    for (let y = 650; y >= 100; y -= 50)
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: 200, y }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
  await page.waitForFunction(
    () => {
      const part = document.querySelector('#card-list pre.code-block .code-part:last-child');
      return [...(CSS.highlights.get('code-comment') ?? [])].some(
        (r) =>
          part.contains(r.startContainer) && r.startContainer.data.slice(r.startOffset, r.endOffset) === '# line 119',
      );
    },
    null,
    { timeout: WAIT_MS },
  );
});

// A phone that opens the board's address without its token (typed by hand, or
// the token left off) is told, in words it can read, where the right one is.
for (const phone of PHONES) {
  test(`at ${phone.name}, a page address without the right token shows a readable 401 page that points to the QR code`, async () => {
    const server = await serve({ args: ['-token=auto'] });
    const token = bannerToken(server);
    const context = await browser.newContext({ viewport: phone.viewport, isMobile: true, hasTouch: true });
    contexts.push(context);
    const page = await context.newPage();
    const problems = [];
    page.on('console', (message) => {
      // The 401 itself is logged as a failed load; a refused style would say "Content Security Policy".
      if (/Content Security Policy/i.test(message.text())) problems.push(message.text());
    });
    for (const url of [phoneURL(server), phoneURL(server, `${token.slice(0, -1)}x`), `${phoneURL(server)}app.js`]) {
      const response = await page.goto(url);
      assert.equal(response.status(), 401, url);
      const seen = await page.evaluate(() => {
        const texts = [...document.querySelectorAll('h1, p')];
        return {
          layoutWidth: window.innerWidth,
          overflows: document.documentElement.scrollWidth > window.innerWidth,
          smallestText: Math.min(...texts.map((t) => parseFloat(getComputedStyle(t).fontSize))),
          text: document.body.innerText,
        };
      });
      assert.equal(seen.layoutWidth, phone.viewport.width, 'laid out for the phone, not a desktop width');
      assert.equal(seen.overflows, false, 'nothing runs off the side');
      // 16 px is the browser's own size: more says the page's inline style was let through.
      assert.ok(seen.smallestText >= 18, `text at ${seen.smallestText}px`);
      assert.match(seen.text, /需要访问口令/);
      assert.match(seen.text, /显示电脑/);
      assert.match(seen.text, /手机扫码打开/);
      assert.match(seen.text, /二维码/);
      assert.equal(seen.text.includes(token), false);
    }
    assert.deepEqual(problems, [], 'the page breaks none of its own rules');

    // The API keeps its JSON refusal.
    const response = await fetch(`${server.origin}/api/state`);
    assert.deepEqual(
      { status: response.status, type: response.headers.get('content-type'), body: await response.text() },
      { status: 401, type: 'application/json; charset=utf-8', body: '{"ok":false,"error":"需要访问口令"}\n' },
    );
  });
}

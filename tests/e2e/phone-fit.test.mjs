// The answer fills the screen while it is read: scrolled into an answer, the
// sticky chrome keeps at most 12 % of the window's height on phones held
// either way and on the computer; the connection state stays in sight, the
// "未连接" state included; and every control is one tap away. The QR dialog
// fits a small phone without scrolling.
//
// Phones are the second-device fixture: a LAN host name over plain http,
// touch, a phone's viewport (support/second-device.mjs).
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, nextFrames, openBoard } from './support/browser.mjs';
import { push, startServer, stopServer } from './support/server.mjs';
import { launchSecondDevice, openOnPhone, phoneURL } from './support/second-device.mjs';

const CHROME_SHARE_MAX = 0.12;

/** The controls of the top bar and its menu. */
const CONTROLS = [
  'accept-toggle',
  'font-decrease',
  'font-reset',
  'font-increase',
  'fullscreen-toggle',
  'theme-toggle',
  'code-wrap-toggle',
  'export-board',
  'clear-board',
  'phone-open',
];

/** @type {import('playwright-core').Browser} */
let browser;
/** @type {import('./support/server.mjs').Server | undefined} */
let server;
/** @type {import('playwright-core').BrowserContext | undefined} */
let context;

before(async () => {
  browser = await launchSecondDevice();
});
after(async () => {
  await browser?.close();
});
afterEach(async () => {
  await context?.close();
  await stopServer(server);
});

const viewports = [
  { name: 'phone upright, 390×844', viewport: { width: 390, height: 844 }, phone: true },
  { name: 'phone on its side, 844×390', viewport: { width: 844, height: 390 }, phone: true },
  { name: 'small phone, 360×640', viewport: { width: 360, height: 640 }, phone: true },
  { name: 'computer, 1280×800', viewport: { width: 1280, height: 800 }, phone: false },
];

/**
 * How many pixels at the top of the window the chrome covers, and whether the
 * connection state (the dot, and the pill's word) is on the screen.
 * @param {import('playwright-core').Page} page
 */
function chrome(page) {
  return page.evaluate(() => {
    const height = window.innerHeight;
    const seen = (el) => {
      if (!el || getComputedStyle(el).visibility !== 'visible') return 0;
      const r = el.getBoundingClientRect();
      return Math.max(0, Math.min(height, r.bottom) - Math.max(0, r.top));
    };
    const onScreen = (el) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.bottom <= 0 || r.top >= height) return false;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit === el || el.contains(hit);
    };
    const bar = document.querySelector('.topbar');
    const strip = document.querySelector('.topbar-strip');
    const dots = [document.getElementById('status-dot'), strip.firstElementChild];
    const words = [document.getElementById('accept-pill'), strip.querySelector('.topbar-strip-state')];
    return {
      covered: seen(bar) + seen(strip),
      height,
      dotSeen: dots.some(onScreen),
      words: words.filter(onScreen).map((el) => el.textContent),
    };
  });
}

/**
 * Scrolls down into the answer as the reader would: a swipe up on a phone,
 * the wheel on the computer; then waits for the page to rest.
 * @param {import('playwright-core').Page} page
 * @param {boolean} phone
 */
async function readDown(page, phone) {
  if (phone) {
    const cdp = await page.context().newCDPSession(page);
    const { height } = page.viewportSize() ?? { height: 600 };
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 150, y: height - 40 }] });
    for (let y = height - 80; y >= 60; y -= 40)
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: 150, y }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  } else {
    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, 900);
  }
  await page.waitForFunction(() => window.scrollY > 300, null, { timeout: WAIT_MS });
  // A swipe flings on for a while after the finger leaves: wait until the page rests.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        let last = window.scrollY;
        let still = 0;
        let frames = 0;
        const look = () => {
          still = window.scrollY === last ? still + 1 : 0;
          last = window.scrollY;
          frames += 1;
          if (still >= 10 || frames > 600) resolve(undefined);
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
  );
}

for (const c of viewports) {
  test(`${c.name}: reading an answer, the chrome keeps at most 12 %, the connection state stays in sight, every control is one tap away`, async () => {
    server = await startServer();
    const paragraph = '回答要点：先说明背景，再给出方案，最后讲清楚取舍和监控指标，每一步都要有数据支撑。';
    await push(server, {
      question: '请介绍一个你做过的项目',
      answer: Array.from({ length: 40 }, (_, i) => `${i + 1}. ${paragraph}`).join('\n\n'),
    });
    const opened = c.phone
      ? await openOnPhone(browser, phoneURL(server), c.viewport)
      : await openBoard(browser, server.origin, { viewport: c.viewport });
    context = opened.context;
    const { page } = opened;
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.waitForSelector('#card-list .card');

    await readDown(page, c.phone);
    const reading = await chrome(page);
    assert.ok(
      reading.covered <= CHROME_SHARE_MAX * reading.height,
      `the chrome covers ${reading.covered}px of ${reading.height}px`,
    );
    assert.ok(reading.dotSeen, 'the status dot is on the screen');

    // Every control: on the screen, or one tap on the top edge and the menu away.
    const tap = (selector) => (c.phone ? page.tap(selector) : page.click(selector));
    if (await page.evaluate(() => document.querySelector('.topbar').classList.contains('tucked'))) {
      await tap('.topbar-strip');
      await nextFrames(page);
    }
    assert.equal(await page.evaluate(() => document.querySelector('.topbar').getBoundingClientRect().top), 0);
    if (await page.isVisible('#menu-toggle')) await tap('#menu-toggle');
    for (const id of CONTROLS) assert.ok(await page.isVisible(`#${id}`), `#${id} is one tap away`);
    if (await page.isVisible('#menu-toggle')) await tap('#menu-toggle');

    // The link is lost while the reader is in the answer: "未连接" is in sight.
    await readDown(page, c.phone);
    await stopServer(server);
    await page.waitForFunction(() => document.getElementById('accept-pill').textContent === '未连接', null, {
      timeout: WAIT_MS,
    });
    await nextFrames(page);
    const lost = await chrome(page);
    assert.ok(lost.dotSeen, 'the status dot is on the screen');
    assert.ok(lost.words.includes('未连接'), `"未连接" is on the screen: ${JSON.stringify(lost.words)}`);
    assert.ok(lost.covered <= CHROME_SHARE_MAX * lost.height, `the chrome covers ${lost.covered}px`);
  });
}

test('the QR dialog fits a 360×640 phone: its codes, its steps and 关闭 without scrolling', async () => {
  // Every interface, so the dialog shows a code for each LAN address the machine has.
  server = await startServer({ host: '' });
  const opened = await openOnPhone(browser, phoneURL(server), { width: 360, height: 640 });
  context = opened.context;
  const { page } = opened;
  await page.tap('#menu-toggle');
  await page.tap('#phone-open');
  await page.waitForFunction(() => document.getElementById('dialog-codes').dataset.state !== undefined);
  await nextFrames(page);
  const fit = await page.evaluate(() => {
    const dialog = document.getElementById('phone-dialog');
    const close = document.getElementById('phone-dialog-close');
    const r = dialog.getBoundingClientRect();
    const b = close.getBoundingClientRect();
    const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    return {
      codes: dialog.querySelectorAll('canvas.qr-canvas').length,
      inWindow: r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth,
      scrolls: dialog.scrollHeight > dialog.clientHeight,
      closeReachable: hit === close,
    };
  });
  assert.ok(fit.inWindow, JSON.stringify(fit));
  assert.ok(fit.closeReachable, `关闭 can be tapped without scrolling: ${JSON.stringify(fit)}`);
  // One address is the common case; with more, the dialog may scroll, 关闭 still in sight.
  if (fit.codes <= 1) assert.equal(fit.scrolls, false, JSON.stringify(fit));
  await page.tap('#phone-dialog-close');
  assert.equal(await page.evaluate(() => document.getElementById('phone-dialog').open), false);
});

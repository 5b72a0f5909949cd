// Following the newest words of a streaming answer, on a phone (touch, plain
// http from a LAN name) and on the computer (mouse wheel): a reader at the end
// is kept there as pieces come; one who scrolls away is left where they are,
// and "跳到最新" brings the end back and follows again. When a newer question
// starts above a reader who is down in older cards, the button says so.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, nextFrames, openBoard, waitForCards } from './support/browser.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';
import { PHONES, launchSecondDevice, openOnPhone, phoneURL } from './support/second-device.mjs';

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

const paragraph = (i) =>
  `第 ${i} 段：这个方案先把请求放进有界队列，再由工作线程按顺序取出处理，满了就直接拒绝并告诉调用方稍后重试。`;

const devices = [
  {
    name: 'phone, touch',
    open: (srv) => openOnPhone(browser, phoneURL(srv), PHONES[0].viewport),
    // A finger dragging the page down: the view moves up, away from the end.
    scrollUp: async (page) => {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 200, y: 200 }] });
      for (let y = 250; y <= 650; y += 50)
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: 200, y }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    },
    press: (locator) => locator.tap(),
  },
  {
    name: 'computer, wheel',
    open: (srv) => openBoard(browser, srv.origin, { viewport: { width: 1280, height: 800 } }),
    scrollUp: async (page) => {
      await page.mouse.move(640, 400);
      await page.mouse.wheel(0, -500);
    },
    press: (locator) => locator.click(),
  },
];

/**
 * Where the growing end is: in view, below or above the window.
 * @param {import('playwright-core').Page} page
 */
function endPlace(page) {
  return page.evaluate(() => {
    const caret = document.querySelector('#card-list > .card:first-child .caret');
    if (!caret) return 'none';
    const rect = caret.getBoundingClientRect();
    if (rect.top >= window.innerHeight) return 'below';
    if (rect.bottom <= 0) return 'above';
    return 'in view';
  });
}

/**
 * The scroll offset once the page has come to rest: a swipe flings on for a
 * few frames after the finger leaves.
 * @param {import('playwright-core').Page} page
 */
function restingScrollY(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        let last = window.scrollY;
        let still = 0;
        let frames = 0;
        const look = () => {
          const y = window.scrollY;
          still = y === last ? still + 1 : 0;
          last = y;
          frames += 1;
          if (still >= 10 || frames > 600) resolve(y);
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
  );
}

/**
 * Pushes pieces of the live answer in a burst and waits until the last is drawn.
 * @param {import('playwright-core').Page} page
 * @param {string} id
 * @param {{from: number, to: number}} range paragraphs [from, to) are added
 */
async function streamParagraphs(page, id, { from, to }) {
  for (let i = from; i < to; i++) {
    const answer = Array.from({ length: i + 1 }, (_, k) => paragraph(k)).join('\n\n');
    await push(/** @type {any} */ (server), { id, answer, streaming: true });
  }
  await page.waitForFunction(
    ([id, last]) =>
      document.querySelector('#card-list > .card:first-child .body')?.textContent.includes(`第 ${last} 段`),
    [id, to - 1],
    { timeout: WAIT_MS },
  );
  // The follow happens in the frame that paints the piece.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

for (const device of devices) {
  test(`${device.name}: follow the end, scroll away, "跳到最新", a newer question above`, async () => {
    server = await startServer();
    // Older answers below the live one, so the page goes on past its end.
    for (let i = 0; i < 3; i++)
      await push(server, {
        id: `old-${i}`,
        question: `旧问题 ${i}`,
        answer: Array.from({ length: 12 }, (_, k) => paragraph(k)).join('\n\n'),
      });
    const opened = await device.open(server);
    context = opened.context;
    const { page } = opened;
    await waitForCards(page, 3);
    await push(server, { id: 'live', question: '请设计一个限流器', answer: '正在生成…', streaming: true });
    await waitForCards(page, 4);
    const jump = page.locator('#jump-latest');

    // At the end: the page keeps it in view while the answer grows far past the screen.
    for (let burst = 0; burst < 6; burst++) {
      await streamParagraphs(page, 'live', { from: burst * 4, to: burst * 4 + 4 });
      assert.equal(await endPlace(page), 'in view', `burst ${burst}`);
    }
    assert.ok((await page.evaluate(() => window.scrollY)) > 300, 'the page moved down with the answer');
    assert.equal(await jump.isVisible(), false);

    // Away from it: the reader stays where they went, and the button offers the end.
    await device.scrollUp(page);
    await page.waitForFunction(() => document.getElementById('jump-latest')?.hidden === false);
    const readerAt = await restingScrollY(page);
    await streamParagraphs(page, 'live', { from: 24, to: 30 });
    assert.equal(await page.evaluate(() => window.scrollY), readerAt, 'the reader was not moved');
    assert.equal(await endPlace(page), 'below');
    assert.equal((await jump.textContent()).trim(), '跳到最新');

    // "跳到最新": the end is in view, and followed again.
    await device.press(jump);
    assert.equal(await endPlace(page), 'in view');
    await streamParagraphs(page, 'live', { from: 30, to: 36 });
    assert.equal(await endPlace(page), 'in view');
    await page.waitForFunction(() => document.getElementById('jump-latest').hidden);

    // Long code after the prose, a few lines a piece with pauses between the
    // bursts: its growing end is followed too.
    const prose = Array.from({ length: 36 }, (_, k) => paragraph(k)).join('\n\n');
    const code = (n) =>
      `${prose}\n\n\`\`\`python\n${Array.from({ length: n }, (_, i) => `limiter.acquire(${i})  # 第 ${i} 次`).join('\n')}`;
    for (let n = 4; n <= 60; n += 4) {
      await push(server, { id: 'live', answer: code(n), streaming: true });
      await page.waitForFunction(
        (last) => document.querySelector('#card-list > .card:first-child pre code')?.textContent.endsWith(last),
        `第 ${n - 1} 次`,
      );
      await nextFrames(page);
      assert.equal(await endPlace(page), 'in view', `${n} lines of code`);
    }

    // The answer ends; the reader goes down into the older cards; a new question starts above.
    await push(server, { id: 'live', answer: `${code(60)}\n\`\`\`` });
    await page.waitForFunction(() => !document.querySelector('.caret'));
    await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
    await push(server, { id: 'next', question: '那分布式的呢？', answer: '正在生成…', streaming: true });
    await waitForCards(page, 5);
    await page.waitForFunction(() => document.getElementById('jump-latest')?.hidden === false);
    assert.equal(await endPlace(page), 'above');
    assert.match(await jump.textContent(), /跳到最新\s*新问题在上方/);
    await device.press(jump);
    assert.equal(await endPlace(page), 'in view');
    assert.match(
      await page.evaluate(() => document.querySelector('#card-list > .card:first-child .question').textContent),
      /分布式/,
    );

    // Cleared while it grows and the reader is away from it: nothing is left to jump to.
    await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
    await page.waitForFunction(() => document.getElementById('jump-latest')?.hidden === false);
    await api(server, '/api/clear');
    await waitForCards(page, 0);
    await page.waitForFunction(() => document.getElementById('jump-latest').hidden);
  });
}

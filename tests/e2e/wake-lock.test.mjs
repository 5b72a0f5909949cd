// The screen stays on while the page is connected: the wake lock is asked for
// once the stream is open, asked for again after the page was hidden and shown,
// and nothing breaks where the browser has no Wake Lock. Headless Chromium
// grants no real lock, so a stub stands in for navigator.wakeLock and counts.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { openBoard, waitForCards } from './support/browser.mjs';
import { push } from './support/server.mjs';
import { useSharedServer } from './support/fixture.mjs';

const board = useSharedServer();

/** A wake lock that records requests and can be released as the browser does when a page is hidden. */
function stubWakeLock() {
  window.__lock = { requests: 0, held: null };
  let visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { get: () => visibility, configurable: true });
  window.__setVisible = (visible) => {
    visibility = visible ? 'visible' : 'hidden';
    if (!visible && window.__lock.held) window.__lock.held.release();
    document.dispatchEvent(new Event('visibilitychange'));
  };
  Object.defineProperty(navigator, 'wakeLock', {
    configurable: true,
    value: {
      async request(type) {
        if (type !== 'screen') throw new Error(type);
        window.__lock.requests += 1;
        const sentinel = new EventTarget();
        sentinel.released = false;
        sentinel.release = async () => {
          if (sentinel.released) return;
          sentinel.released = true;
          window.__lock.held = null;
          sentinel.dispatchEvent(new Event('release'));
        };
        window.__lock.held = sentinel;
        return sentinel;
      },
    },
  });
}

test('the wake lock is taken when connected and taken again after the page was hidden and shown', async () => {
  const prepare = (context) => context.addInitScript(stubWakeLock);
  const { context, page } = await openBoard(board.browser, board.server.origin, {}, { prepare });
  await page.waitForFunction(() => window.__lock.held !== null);
  assert.equal(await page.evaluate(() => window.__lock.requests), 1);

  await page.evaluate(() => window.__setVisible(false));
  assert.equal(await page.evaluate(() => window.__lock.held), null);
  await page.evaluate(() => window.__setVisible(true));
  await page.waitForFunction(() => window.__lock.held !== null);
  assert.equal(await page.evaluate(() => window.__lock.requests), 2);
  await context.close();
});

test('without the Wake Lock API the page works as before', async () => {
  const prepare = (context) =>
    context.addInitScript(() => {
      delete Navigator.prototype.wakeLock;
    });
  const errors = [];
  const { context, page } = await openBoard(board.browser, board.server.origin, {}, { prepare });
  page.on('pageerror', (error) => errors.push(error.message));
  await push(board.server, { question: '问', answer: '答' });
  await waitForCards(page, 1);
  assert.equal(await page.evaluate(() => 'wakeLock' in navigator), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('with the Wake Lock API a tap starts no video: the native lock alone keeps the screen on', async () => {
  const prepare = (context) => context.addInitScript(stubWakeLock);
  const { context, page } = await openBoard(board.browser, board.server.origin, {}, { prepare });
  await page.waitForFunction(() => window.__lock.held !== null);
  await page.click('main');
  await page.keyboard.press('Shift');
  assert.equal(await page.evaluate(() => document.getElementById('wake-video')), null);
  assert.equal(await page.evaluate(() => document.getElementById('wake-hint')), null, 'no hint asks for a tap');
  await context.close();
});

test('a refused wake lock falls back to the video, which plays after a tap', async () => {
  const prepare = (context) =>
    context.addInitScript(() => {
      window.__refusals = 0;
      Object.defineProperty(navigator, 'wakeLock', {
        configurable: true,
        value: {
          async request() {
            window.__refusals += 1;
            throw new DOMException('battery saver', 'NotAllowedError');
          },
        },
      });
    });
  const { context, page } = await openBoard(board.browser, board.server.origin, {}, { prepare });
  await page.waitForFunction(() => document.getElementById('wake-hint')?.textContent === '轻点屏幕以保持常亮');
  await page.click('main');
  await page.waitForFunction(() => {
    const video = document.getElementById('wake-video');
    return video !== null && !video.paused && video.currentTime > 0;
  });
  assert.equal(await page.evaluate(() => window.__refusals), 1, 'a refused lock is not asked for again and again');
  await context.close();
});

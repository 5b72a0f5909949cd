// What a screen reader and a keyboard get from the page: the live region says
// each new question and each finished answer once, never an answer per piece;
// every control has a Chinese name; the caret stands still for readers who ask
// for less motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, openBoard, waitForCards } from './support/browser.mjs';
import { push, startServer, stopServer } from './support/server.mjs';
import { useBoardPerTest } from './support/fixture.mjs';

const board = useBoardPerTest();

test('the live region announces the question, then the answer once it is finished, never per piece', async () => {
  const { server, page } = board;
  await page.evaluate(() => {
    window.__said = [];
    const announcer = document.getElementById('announcer');
    new MutationObserver(() => window.__said.push(announcer.textContent)).observe(announcer, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  const pieces = ['缓存', '缓存分为本地', '缓存分为本地与**分布式**', '缓存分为本地与**分布式**两种。'];
  await push(server, { id: 's', question: '讲讲缓存', answer: pieces[0], streaming: true });
  await waitForCards(page, 1);
  for (const answer of pieces.slice(1)) {
    await push(server, { id: 's', answer, streaming: true });
    await page.waitForFunction(
      (a) => document.querySelector('.card .body').textContent.startsWith(a.slice(0, 4)),
      answer,
    );
  }
  await push(server, { id: 's', answer: pieces.at(-1), streaming: false });
  await page.waitForFunction(() => window.__said.length >= 2);
  const said = await page.evaluate(() => window.__said);
  assert.deepEqual(said, ['新问题：讲讲缓存', '回答完成：讲讲缓存。缓存分为本地与 分布式 两种。']);
  // The card list itself is no live region.
  assert.equal(await page.getAttribute('#card-list', 'aria-live'), null);
});

test('every control has a Chinese accessible name', async () => {
  const { page } = board;
  const names = await page.evaluate(() =>
    [...document.querySelectorAll('button')].map((b) => ({
      id: b.id,
      name: b.getAttribute('aria-label') || b.textContent.trim(),
    })),
  );
  assert.ok(names.length >= 6);
  for (const { id, name } of names) assert.match(name, /[\u4e00-\u9fff]/, `#${id} is named "${name}"`);
  const snapshot = await page.locator('#font-decrease').ariaSnapshot();
  assert.match(snapshot, /缩小答案文字/);
});

test('under prefers-reduced-motion the caret does not blink', async () => {
  const browser = await launchBrowser();
  const server = await startServer();
  try {
    for (const [motion, animation] of [
      ['reduce', 'none'],
      ['no-preference', 'caret-blink'],
    ]) {
      const { context, page } = await openBoard(browser, server.origin, { reducedMotion: motion });
      await push(server, { id: `m-${motion}`, question: '问', answer: '答', streaming: true });
      await page.waitForSelector('.caret');
      // It stands still while pieces come, and blinks (or not) once they stop.
      await page.waitForSelector('body:not(.pieces-arriving) .caret');
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.querySelector('.caret')).animationName),
        animation,
      );
      await context.close();
    }
  } finally {
    await browser.close();
    await stopServer(server);
  }
});

// The scroll rule: only a new first card brings the page back to the top, and
// only for a reader who is near the top already.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, nextFrames, waitForCards } from './support/browser.mjs';
import { api, push } from './support/server.mjs';
import { useBoardPerTest } from './support/fixture.mjs';

const LONG_ANSWER = Array.from({ length: 12 }, (_, i) => `第 ${i + 1} 段：足够长的回答，让页面可以滚动。`).join('\n\n');

const board = useBoardPerTest({ viewport: { width: 1280, height: 700 } });
/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('playwright-core').Page} */
let page;

beforeEach(async () => {
  ({ server, page } = board);
  await push(server, { id: 'a', question: '一', answer: LONG_ANSWER });
  await push(server, { id: 'b', question: '二', answer: LONG_ANSWER, streaming: true });
  await waitForCards(page, 2);
  // A streaming answer is drawn a frame after its card appears: the page must
  // be whole before a test scrolls, or that late growth moves the reader.
  await page.waitForFunction(
    () => [...document.querySelectorAll('.card .body')].filter((b) => b.textContent.includes('第 12 段')).length === 2,
    null,
    { timeout: WAIT_MS },
  );
  await nextFrames(page);
});

/**
 * Scrolls to y and starts recording every scroll the page makes from then on,
 * and every scroll it asks for (window.scrollTo).
 * @param {number} y
 */
async function scrollTo(y) {
  await page.evaluate((top) => {
    window.scrollTo({ top, behavior: 'instant' });
    window.__scrolls = 0;
    if (!window.__scrollRequests) {
      const scrollTo = window.scrollTo.bind(window);
      window.scrollTo = (/** @type {any} */ options) => {
        window.__scrollRequests.push(options);
        scrollTo(options);
      };
    }
    window.__scrollRequests = [];
    window.addEventListener('scroll', () => {
      window.__scrolls += 1;
    });
  }, y);
  await page.waitForFunction((top) => window.scrollY === top, y, { timeout: WAIT_MS });
  await nextFrames(page);
  await page.evaluate(() => {
    window.__scrolls = 0;
  });
}

/** The page has drawn the change and has not moved since the recording started. */
async function assertNotMoved(y) {
  await nextFrames(page);
  await nextFrames(page);
  assert.deepEqual(await page.evaluate(() => [window.scrollY, window.__scrolls]), [y, 0]);
}

test('a new first card scrolls smoothly to the top from 100 px down', async () => {
  await scrollTo(100);
  await push(server, { question: '三', answer: '新答案' });
  await waitForCards(page, 3);
  await page.waitForFunction(() => window.scrollY === 0, null, { timeout: WAIT_MS });
  // How many frames the glide takes depends on the machine's load; that the page
  // asked for a glide does not.
  assert.deepEqual(await page.evaluate(() => window.__scrollRequests), [{ top: 0, behavior: 'smooth' }]);
  assert.equal(await page.locator('#new-question').count(), 0, 'a reader near the top needs no pill');
});

/** The first paragraph that reaches the middle of the window, its card's question, and where it stands. */
const underTheEye = () =>
  page.evaluate(() => {
    const middle = window.innerHeight / 2;
    const paragraph = [...document.querySelectorAll('.card .body p')].find(
      (p) => p.getBoundingClientRect().bottom > middle,
    );
    return {
      question: paragraph.closest('.card').querySelector('.question .text').textContent,
      text: paragraph.textContent,
      top: Math.round(paragraph.getBoundingClientRect().top),
    };
  });

// A reader 300 px down keeps reading the same words at the same height: the
// card comes in above them and the browser's scroll anchoring moves the page
// down by as much, instead of the words sliding away.
test('a new first card leaves a reader 300 px down at the same place in the text', async () => {
  await scrollTo(300);
  const before = await underTheEye();
  await push(server, { question: '三', answer: '新答案' });
  await waitForCards(page, 3);
  await nextFrames(page);
  await nextFrames(page);
  assert.deepEqual(await underTheEye(), before);
  assert.ok((await page.evaluate(() => window.scrollY)) > 300, 'the page went down, never towards the top');
});

const notNewFirst = [
  {
    name: 'a streamed update',
    act: () => push(server, { id: 'b', answer: `${LONG_ANSWER}\n\n更多`, streaming: true }),
    shows: '.card:first-child .body',
    text: /更多/,
  },
  {
    name: 'a switch of accepting',
    act: () => api(server, '/api/control', { accepting: false }),
    shows: '#accept-pill',
    text: /^已暂停接收$/,
  },
  {
    name: 'an update of an older card',
    act: () => push(server, { id: 'a', answer: '改写' }),
    shows: '.card:last-child .body',
    text: /^改写$/,
  },
];

for (const c of notNewFirst) {
  test(`${c.name} never scrolls, even near the top`, async () => {
    await scrollTo(100);
    await c.act();
    await page.waitForFunction(
      ([selector, source]) => new RegExp(source).test(document.querySelector(selector).textContent),
      [c.shows, c.text.source],
      { timeout: WAIT_MS },
    );
    await assertNotMoved(100);
  });
}

test('a reader scrolled down is told of a new question by a pill that takes them up, and is not moved', async () => {
  await scrollTo(300);
  assert.equal(
    await page
      .locator('#new-question')
      .isVisible()
      .catch(() => false),
    false,
  );
  await push(server, { question: '三', answer: '新答案' });
  await waitForCards(page, 3);
  await page.waitForSelector('#new-question', { state: 'visible' });
  assert.equal(await page.textContent('#new-question'), '新问题');
  assert.ok((await page.evaluate(() => window.scrollY)) >= 300, 'the reader stays where they were');
  await page.click('#new-question');
  await page.waitForFunction(() => window.scrollY === 0, null, { timeout: WAIT_MS });
  await page.waitForSelector('#new-question', { state: 'hidden' });
});

// An item pushed again under its id with another question changes its card
// where it stands; off the screen, the reader is told as of a new card.
const questionChanges = [
  { name: 'below the screen raises the pill, which takes the reader to it', id: 'a', streaming: false, pill: true },
  { name: 'on the screen needs no pill', id: 'b', streaming: true, pill: false },
];

for (const c of questionChanges) {
  test(`a question that changes on a card ${c.name}`, async () => {
    await scrollTo(0);
    await push(server, { id: c.id, question: '改过的问题', answer: LONG_ANSWER, streaming: c.streaming });
    await page.waitForFunction(
      () => [...document.querySelectorAll('.card .question .text')].some((q) => q.textContent === '改过的问题'),
      null,
      { timeout: WAIT_MS },
    );
    await nextFrames(page);
    assert.equal(await page.locator('#new-question').isVisible(), c.pill);
    assert.equal(await page.textContent('#announcer'), '新问题：改过的问题');
    await assertNotMoved(0);
    if (!c.pill) return;
    await page.click('#new-question');
    await page.waitForFunction(
      () => {
        const card = [...document.querySelectorAll('.card')].find(
          (k) => k.querySelector('.question .text').textContent === '改过的问题',
        );
        const { top } = card.getBoundingClientRect();
        return top >= 0 && top < window.innerHeight / 2;
      },
      null,
      { timeout: WAIT_MS },
    );
    await page.waitForSelector('#new-question', { state: 'hidden' });
  });
}

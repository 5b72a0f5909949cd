// A streaming answer that stops getting pieces says so: after 20 s of silence
// its card shows "已中断" and a still caret, the export marks it unfinished,
// and the next piece brings "生成中" back. The page's clock is faked, so the
// silence passes without waiting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

import { waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { push } from './support/server.mjs';
import { useBoardPerTest } from './support/fixture.mjs';

const board = useBoardPerTest();

const SILENCE_MS = 20000;

/** What the streaming card shows: its badge, whether it is marked, and its caret's animation. */
const cardState = (page, n) =>
  page.evaluate((nth) => {
    const card = document.querySelector(`#card-list > .card:nth-child(${nth})`);
    const badge = card.querySelector('.badge.streaming');
    const caret = card.querySelector('.caret');
    return {
      badge: badge.hidden ? null : badge.textContent,
      stalled: card.classList.contains('stalled'),
      caretAnimation: caret ? getComputedStyle(caret).animationName : null,
    };
  }, n);

async function exported(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-board')]);
  return readFile(await download.path(), 'utf8');
}

test('an answer cut by a clear and brought back by undo shows "已中断" after 20 s, and its next piece clears it', async () => {
  const { server, page } = board;
  await page.clock.install();
  await push(server, { id: 'old', question: '旧问题', answer: '完整的回答' });
  await push(server, { id: 'cut', question: '被截断的问题', answer: '正在生成…', streaming: true });
  await push(server, { id: 'cut', answer: '第一段', streaming: true });
  await waitForCards(page, 2);

  // 清屏 mid-stream; the assistant, refused, stops pushing; 撤销 brings the cut answer back.
  await page.click('#clear-board');
  await waitForCards(page, 0);
  await page.click('#undo-clear');
  await waitForCards(page, 2);
  await waitForStatus(page, 'online');
  assert.equal((await cardState(page, 1)).badge, '生成中');

  await page.clock.runFor(SILENCE_MS - 1000);
  assert.deepEqual(
    await cardState(page, 1),
    { badge: '生成中', stalled: false, caretAnimation: 'caret-blink' },
    'a pause shorter than the limit is no interruption',
  );
  await page.clock.runFor(1500);
  await waitForText(page, '#card-list > .card:nth-child(1) .badge.streaming', '已中断');
  assert.deepEqual(await cardState(page, 1), { badge: '已中断', stalled: true, caretAnimation: 'none' });
  assert.deepEqual(await cardState(page, 2), { badge: null, stalled: false, caretAnimation: null });

  const file = await exported(page);
  assert.match(file, /第一段\n\n（未完成）\n\n## 问题/);
  assert.equal(file.match(/（未完成）/g).length, 1, 'only the interrupted answer is marked');

  // The assistant comes back: the card is streaming again, and then finishes.
  await push(server, { id: 'cut', answer: '第一段，第二段', streaming: true });
  await waitForText(page, '#card-list > .card:nth-child(1) .badge.streaming', '生成中');
  assert.equal((await cardState(page, 1)).stalled, false);
  assert.doesNotMatch(await exported(page), /（未完成）/);

  await push(server, { id: 'cut', answer: '第一段，第二段。', streaming: false });
  await page.waitForFunction(() => document.querySelector('#card-list > .card:nth-child(1) .caret') === null);
  await page.clock.runFor(SILENCE_MS * 2);
  assert.deepEqual(await cardState(page, 1), { badge: null, stalled: false, caretAnimation: null });
});

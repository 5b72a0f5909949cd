// 清屏 can be undone from the page for a while: the cleared cards come back
// below what arrived since, and the offer goes away after use.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { api, push } from './support/server.mjs';
import { useBoardPerTest } from './support/fixture.mjs';

const board = useBoardPerTest();

const questions = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#card-list > .card .question .text')].map((p) => p.textContent));

test('undo brings the cleared board back, and a push made after the clear stays on top', async () => {
  const { server, page } = board;
  await push(server, { id: 'a', question: '一', answer: '甲' });
  await push(server, { id: 'b', question: '二', answer: '乙', streaming: true });
  await waitForCards(page, 2);

  await page.click('#clear-board');
  await waitForCards(page, 0);
  await page.waitForSelector('#undo-clear', { state: 'visible' });
  assert.equal(await page.getAttribute('#undo-bar', 'role'), 'status');

  await push(server, { id: 'c', question: '三', answer: '丙' });
  await waitForCards(page, 1);

  await page.click('#undo-clear');
  await waitForCards(page, 3);
  assert.deepEqual(await questions(page), ['三', '二', '一']);
  await page.waitForSelector('#undo-bar', { state: 'hidden' });
  await waitForStatus(page, 'online');

  // The answer that was streaming at the clear takes its pieces again.
  await push(server, { id: 'b', answer: '乙，继续', streaming: false });
  await page.waitForFunction(
    () => document.querySelector('#card-list > .card:nth-child(2) .body').textContent === '乙，继续',
  );

  // One clear is undone once; the server says so.
  const again = await api(server, '/api/clear/undo');
  assert.equal(again.status, 409);
  assert.equal(again.json.error, '没有可以撤销的清屏');
});

test('the undo is offered by keyboard and goes away when its time is up', async () => {
  const { server, page } = board;
  await push(server, { question: '一', answer: '甲' });
  await waitForCards(page, 1);
  // The page's clock runs fast here, so the offer's time passes without waiting.
  await page.clock.install();
  await page.focus('#clear-board');
  await page.keyboard.press('Enter');
  await waitForCards(page, 0);
  await page.waitForSelector('#undo-clear', { state: 'visible' });
  await page.clock.runFor(10500);
  await page.waitForSelector('#undo-bar', { state: 'hidden' });
});

test('an undo the server refuses says why and leaves the link shown as it is', async () => {
  const { page } = board;
  await page.waitForSelector('#accept-pill.accepting');
  // 清屏 on an empty board clears nothing, so there is nothing to undo.
  await page.click('#clear-board');
  await page.waitForSelector('#undo-clear', { state: 'visible' });
  await page.click('#undo-clear');
  await waitForText(page, '#status-text', '撤销失败：没有可以撤销的清屏');
  assert.deepEqual(
    await page.evaluate(() => ({
      online: document.getElementById('status-dot').classList.contains('online'),
      offline: document.getElementById('status-dot').classList.contains('offline'),
      pill: document.getElementById('accept-pill').textContent,
    })),
    { online: true, offline: false, pill: '接收中' },
  );
});

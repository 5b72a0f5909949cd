// Answer font size: buttons, keys, the stored value and what it becomes on
// the page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, waitForStatus, waitForText } from './support/browser.mjs';
import { useBoardOnSharedServer } from './support/fixture.mjs';

const KEY = 'corvelanter.answerFontSize';

const board = useBoardOnSharedServer();

/** What the page shows and stores about the answer size. */
function sizes(target = board.page) {
  return target.evaluate((key) => {
    const root = document.documentElement;
    return {
      label: document.getElementById('font-value').textContent,
      answer: root.style.getPropertyValue('--answer-size'),
      question: root.style.getPropertyValue('--question-size'),
      stored: localStorage.getItem(key),
    };
  }, KEY);
}

/** Stores a size (or removes it) and reloads the page. */
async function reloadWithStored(stored) {
  await board.page.evaluate(
    ([key, value]) => (value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value)),
    [KEY, stored],
  );
  await board.page.reload();
  await waitForStatus(board.page, 'online');
}

describe('stored size read at start; the question is 0.68 of it, rounded', () => {
  const cases = [
    { stored: null, size: 30, question: 20 },
    { stored: '', size: 30, question: 20 },
    { stored: 'abc', size: 30, question: 20 },
    { stored: '0', size: 30, question: 20 },
    { stored: '10', size: 16, question: 11 },
    { stored: '100', size: 72, question: 49 },
    { stored: '31.4', size: 31, question: 21 },
    { stored: '31.5', size: 32, question: 22 },
    { stored: '-40', size: 16, question: 11 },
  ];
  for (const c of cases) {
    test(`stored ${JSON.stringify(c.stored)} gives ${c.size}`, async () => {
      await reloadWithStored(c.stored);
      assert.deepEqual(await sizes(), {
        label: String(c.size),
        answer: `${c.size}px`,
        question: `${c.question}px`,
        stored: c.stored, // reading never writes
      });
    });
  }
});

test('buttons step by 2 within 16 to 72 and store every change; reset stores 30', async () => {
  await board.page.click('#font-increase');
  assert.deepEqual(await sizes(), { label: '32', answer: '32px', question: '22px', stored: '32' });
  await board.page.click('#font-decrease');
  await board.page.click('#font-decrease');
  assert.deepEqual(await sizes(), { label: '28', answer: '28px', question: '19px', stored: '28' });

  await reloadWithStored('72');
  await board.page.click('#font-increase');
  assert.deepEqual(await sizes(), { label: '72', answer: '72px', question: '49px', stored: '72' });
  await reloadWithStored('16');
  await board.page.click('#font-decrease');
  assert.deepEqual(await sizes(), { label: '16', answer: '16px', question: '11px', stored: '16' });

  await board.page.click('#font-reset');
  assert.deepEqual(await sizes(), { label: '30', answer: '30px', question: '20px', stored: '30' });
});

test('keys: + and = grow, - shrinks, all stored; 0 resets without storing', async () => {
  await board.page.keyboard.press('+');
  await board.page.keyboard.press('=');
  assert.deepEqual(await sizes(), { label: '34', answer: '34px', question: '23px', stored: '34' });
  await board.page.keyboard.press('-');
  await board.page.keyboard.press('Shift+Equal'); // "+" typed with Shift: Shift is not looked at
  await board.page.keyboard.press('+');
  await board.page.keyboard.press('+');
  await board.page.keyboard.press('+');
  assert.deepEqual(await sizes(), { label: '40', answer: '40px', question: '27px', stored: '40' });

  await board.page.keyboard.press('0');
  assert.deepEqual(await sizes(), { label: '30', answer: '30px', question: '20px', stored: '40' });
  await board.page.reload();
  await waitForStatus(board.page, 'online');
  assert.equal((await sizes()).label, '40');
});

test('keys with Ctrl, Meta or Alt are left to the browser', async () => {
  for (const chord of [
    'Control+Equal',
    'Control+Minus',
    'Control+Digit0',
    'Meta+Equal',
    'Alt+Minus',
    'Alt+Digit0',
    'Control+Shift+Equal',
  ]) {
    await board.page.keyboard.press(chord);
  }
  await board.page.keyboard.press('+');
  await waitForText(board.page, '#font-value', '32');
  assert.equal((await sizes()).stored, '32');
});

test('storage that cannot be used gives 30 and the buttons still work', async () => {
  const blocked = await board.browser.newContext({ timezoneId: 'UTC' });
  try {
    await blocked.addInitScript(() => {
      const refuse = () => {
        throw new DOMException('storage is switched off', 'SecurityError');
      };
      Object.defineProperty(window, 'localStorage', { configurable: true, get: refuse });
    });
    const other = await blocked.newPage();
    await other.goto(`${board.server.origin}/`);
    await waitForStatus(other, 'online');
    await waitForText(other, '#font-value', '30');
    await other.click('#font-increase');
    await waitForText(other, '#font-value', '32');
    const answer = await other.evaluate(() => document.documentElement.style.getPropertyValue('--answer-size'));
    assert.equal(answer, '32px');
  } finally {
    await blocked.close();
  }
});

test('the client size wins over the narrow-window default', async () => {
  await board.page.setViewportSize({ width: 700, height: 800 });
  await board.page.waitForFunction(() => innerWidth === 700, null, { timeout: WAIT_MS });
  const computed = await board.page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return [style.getPropertyValue('--answer-size').trim(), style.getPropertyValue('--question-size').trim()];
  });
  assert.deepEqual(computed, ['30px', '20px']);
});

// Answer font size: buttons, keys, the stored value and what it becomes on
// the page.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, launchBrowser, openBoard, waitForStatus, waitForText } from './support/browser.mjs';
import { startServer, stopServer } from './support/server.mjs';

const KEY = 'corvelanter.answerFontSize';

/** @type {import('playwright-core').Browser} */
let browser;
/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('playwright-core').BrowserContext} */
let context;
/** @type {import('playwright-core').Page} */
let page;

before(async () => {
  browser = await launchBrowser();
  server = await startServer();
});

after(async () => {
  await browser?.close();
  await stopServer(server);
});

beforeEach(async () => {
  ({ context, page } = await openBoard(browser, server.origin));
});

afterEach(async () => {
  await context?.close();
});

/** What the page shows and stores about the answer size. */
function sizes(target = page) {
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
  await page.evaluate(
    ([key, value]) => (value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value)),
    [KEY, stored],
  );
  await page.reload();
  await waitForStatus(page, 'online');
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
  await page.click('#font-increase');
  assert.deepEqual(await sizes(), { label: '32', answer: '32px', question: '22px', stored: '32' });
  await page.click('#font-decrease');
  await page.click('#font-decrease');
  assert.deepEqual(await sizes(), { label: '28', answer: '28px', question: '19px', stored: '28' });

  await reloadWithStored('72');
  await page.click('#font-increase');
  assert.deepEqual(await sizes(), { label: '72', answer: '72px', question: '49px', stored: '72' });
  await reloadWithStored('16');
  await page.click('#font-decrease');
  assert.deepEqual(await sizes(), { label: '16', answer: '16px', question: '11px', stored: '16' });

  await page.click('#font-reset');
  assert.deepEqual(await sizes(), { label: '30', answer: '30px', question: '20px', stored: '30' });
});

test('keys: + and = grow, - shrinks, all stored; 0 resets without storing', async () => {
  await page.keyboard.press('+');
  await page.keyboard.press('=');
  assert.deepEqual(await sizes(), { label: '34', answer: '34px', question: '23px', stored: '34' });
  await page.keyboard.press('-');
  await page.keyboard.press('Shift+Equal'); // "+" typed with Shift: Shift is not looked at
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  assert.deepEqual(await sizes(), { label: '40', answer: '40px', question: '27px', stored: '40' });

  await page.keyboard.press('0');
  assert.deepEqual(await sizes(), { label: '30', answer: '30px', question: '20px', stored: '40' });
  await page.reload();
  await waitForStatus(page, 'online');
  assert.equal((await sizes()).label, '40');
});

test('keys with Ctrl, Meta or Alt are left to the browser', async () => {
  for (const chord of ['Control+Equal', 'Control+Minus', 'Control+Digit0', 'Meta+Equal', 'Alt+Minus', 'Alt+Digit0', 'Control+Shift+Equal']) {
    await page.keyboard.press(chord);
  }
  await page.keyboard.press('+');
  await waitForText(page, '#font-value', '32');
  assert.equal((await sizes()).stored, '32');
});

test('storage that cannot be used gives 30 and the buttons still work', async () => {
  const blocked = await browser.newContext({ timezoneId: 'UTC' });
  try {
    await blocked.addInitScript(() => {
      const refuse = () => {
        throw new DOMException('storage is switched off', 'SecurityError');
      };
      Object.defineProperty(window, 'localStorage', { configurable: true, get: refuse });
    });
    const other = await blocked.newPage();
    await other.goto(`${server.origin}/`);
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
  await page.setViewportSize({ width: 700, height: 800 });
  await page.waitForFunction(() => innerWidth === 700, null, { timeout: WAIT_MS });
  const computed = await page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return [style.getPropertyValue('--answer-size').trim(), style.getPropertyValue('--question-size').trim()];
  });
  assert.deepEqual(computed, ['30px', '20px']);
});

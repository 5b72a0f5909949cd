// Code blocks as a reader meets them: every line as tall as the next whatever
// the block's length, theme or text size; a streaming card that never gets
// shorter while its text grows; code that wraps on a phone (and on any device
// at the reader's word); and a "复制" button that copies the exact text over
// plain http from a LAN address, where navigator.clipboard does not exist.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, nextFrames, openBoard } from './support/browser.mjs';
import { push, startServer, stopServer } from './support/server.mjs';
import { PHONES, launchSecondDevice, openOnPhone, phoneURL } from './support/second-device.mjs';

/** @type {import('playwright-core').Browser} */
let browser;
/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('playwright-core').BrowserContext[]} */
let contexts = [];

before(async () => {
  browser = await launchSecondDevice();
  server = await startServer();
});
after(async () => {
  await stopServer(server);
  await browser?.close();
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
});

/**
 * Waits until the newest card is the one with this question: the tests share
 * one server, so the board holds the cards of the tests before.
 * @param {import('playwright-core').Page} page
 * @param {string} question
 */
async function waitForNewest(page, question) {
  await page.waitForFunction(
    (q) => document.querySelector('#card-list > .card:first-child .question .text')?.textContent === q,
    question,
    { timeout: WAIT_MS },
  );
}

/** @param {number} n @returns {string} a python block of n lines, fenced and closed */
const pythonBlock = (n) =>
  `\`\`\`python\n${Array.from({ length: n }, (_, i) => `value_${i} = compute(${i})  # 第 ${i} 行`).join('\n')}\n\`\`\``;

/**
 * @param {{width: number, height: number}} viewport
 * @param {{fontSize?: number, theme?: string, wrap?: string}} [stored] what the reader chose on an earlier visit
 */
async function openDesktop(viewport, stored = {}) {
  const { context, page } = await openBoard(
    browser,
    server.origin,
    { viewport },
    {
      prepare: (context) =>
        context.addInitScript((s) => {
          // Once: a reload must see what the page itself stored since.
          if (sessionStorage.getItem('stored')) return;
          sessionStorage.setItem('stored', '1');
          if (s.fontSize) localStorage.setItem('corvelanter.answerFontSize', String(s.fontSize));
          if (s.theme) localStorage.setItem('corvelanter.theme', s.theme);
          if (s.wrap) localStorage.setItem('corvelanter.codeWrap', s.wrap);
        }, stored),
    },
  );
  contexts.push(context);
  return page;
}

test('every code line is as tall as the next, across the 50-line cut, in both themes and at every size', async () => {
  const lineCounts = [10, 50, 51, 500];
  await push(server, { id: 'lines', question: '行高', answer: lineCounts.map(pythonBlock).join('\n\n') });
  const cases = [
    { theme: 'light', fontSize: 30 },
    { theme: 'dark', fontSize: 30 },
    { theme: 'light', fontSize: 16 },
    { theme: 'dark', fontSize: 72 },
  ];
  for (const c of cases) {
    const page = await openDesktop({ width: 1280, height: 800 }, c);
    await waitForNewest(page, '行高');
    const perLine = await page.evaluate(() =>
      [...document.querySelectorAll('#card-list > .card:first-child pre.code-block > code')].map((code) => {
        const style = getComputedStyle(code);
        const content = code.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
        return content / code.textContent.split('\n').length;
      }),
    );
    // Line boxes are laid out in 1/64 px, so a height like 19.2 px comes out a hair off.
    const expected = c.fontSize * 0.8 * 1.5;
    assert.equal(perLine.length, lineCounts.length);
    for (const [i, height] of perLine.entries()) {
      assert.ok(
        Math.abs(height - expected) < 0.05,
        `${c.theme} at ${c.fontSize}px: ${lineCounts[i]} lines are ${height}px each, not ${expected}`,
      );
    }
  }
});

test('a streaming card never gets shorter while a python block grows from 40 to 60 lines and a 50-line block closes', async () => {
  const page = await openDesktop({ width: 1280, height: 800 });
  const lines = (n) => Array.from({ length: n }, (_, i) => `    total += step(${i})  # 第 ${i} 行`).join('\n');
  const intro = '先说思路：逐行累加。\n\n```python\ndef run():\n';
  // The assistant's pattern: a placeholder, then the block line by line, the
  // closing fence split over two pieces (its first backtick shows as a code
  // line for a moment), then prose after it.
  /** @type {{answer: string, shows: string}[]} each piece, and a text the page shows once it is drawn */
  const growing = [];
  for (let n = 40; n <= 60; n++) growing.push({ answer: `${intro}${lines(n)}\n`, shows: `第 ${n - 1} 行\n` });
  // A block of exactly 50 lines whose closing fence comes in two pieces.
  const fifty = `${intro}${lines(49)}\n`;
  const closing = [
    { answer: fifty, shows: '第 48 行\n' },
    { answer: `${fifty}\``, shows: '行\n`' },
    { answer: `${fifty}\`\`\``, shows: '第 48 行' },
    { answer: `${fifty}\`\`\`\n\n然后返回结果。`, shows: '然后返回结果。' },
  ];
  for (const [name, pieces] of [
    ['40 to 60 lines', growing],
    ['a 50-line block closing', closing],
  ]) {
    await assertNeverShrinks(page, name, pieces);
  }
});

/**
 * Streams the pieces into a new card, after the assistant's placeholder, and
 * checks every height the card took on the way, frame by frame.
 * @param {import('playwright-core').Page} page
 * @param {string} name
 * @param {{answer: string, shows: string}[]} pieces
 */
async function assertNeverShrinks(page, name, pieces) {
  const id = name.replace(/[^A-Za-z0-9]+/g, '-');
  // At the top, where the new card comes in (the last one was followed down).
  await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
  await push(server, { id, question: name, answer: '正在生成…', streaming: true });
  await waitForNewest(page, name);
  await page.waitForSelector('#card-list > .card:first-child .caret');
  // The card's height as shown once a piece is painted: two frames after it
  // is drawn (the frame's own layout has run; a size that was corrected
  // before that frame was painted never reached the screen).
  const heights = [];
  for (const piece of pieces) {
    await push(server, { id, answer: piece.answer, streaming: true });
    await page.waitForFunction(
      (shows) =>
        [...document.querySelectorAll('#card-list > .card:first-child .body :is(code, p)')].some((el) =>
          el.textContent.endsWith(shows),
        ),
      piece.shows,
    );
    await nextFrames(page);
    heights.push(await page.evaluate(() => document.querySelector('#card-list > .card:first-child').offsetHeight));
  }
  for (let i = 1; i < heights.length; i++) {
    assert.ok(heights[i] >= heights[i - 1] - 0.5, `${name}: shrank from ${heights[i - 1]} to ${heights[i]}`);
  }
}

const wrapCases = [
  { name: 'phone, no choice: wraps', phone: true, stored: null, wraps: true },
  { name: 'phone, turned off: scrolls sideways', phone: true, stored: 'off', wraps: false },
  { name: 'desktop, no choice: scrolls sideways', phone: false, stored: null, wraps: false },
  { name: 'desktop, turned on: wraps', phone: false, stored: 'on', wraps: true },
];

const longLine = `result = transform(${Array.from({ length: 30 }, (_, i) => `arg${i}`).join(', ')})`;

for (const c of wrapCases) {
  test(`code wrapping: ${c.name}`, async () => {
    await push(server, { id: 'wrap', question: '换行', answer: `\`\`\`python\n${longLine}\nshort = 1\n\`\`\`` });
    const prepare = async (context) => {
      if (!c.stored) return;
      await context.addInitScript((v) => {
        if (sessionStorage.getItem('stored')) return;
        sessionStorage.setItem('stored', '1');
        localStorage.setItem('corvelanter.codeWrap', v);
      }, c.stored);
    };
    let page;
    if (c.phone) {
      const opened = await openOnPhone(browser, phoneURL(server), PHONES[0].viewport, { prepare });
      contexts.push(opened.context);
      page = opened.page;
    } else {
      page = await openDesktop({ width: 1280, height: 800 }, { wrap: c.stored ?? undefined });
    }
    await waitForNewest(page, '换行');
    const look = () =>
      page.evaluate(() => {
        const code = document.querySelector('#card-list > .card:first-child pre.code-block > code');
        const text = code.firstChild;
        const range = document.createRange();
        range.setStart(text, 0);
        range.setEnd(text, text.data.indexOf('\n'));
        const rows = [...range.getClientRects()];
        return {
          scrolls: code.scrollWidth > code.clientWidth,
          rows: rows.length,
          // How far the second row of the long line starts right of its first.
          hang: rows.length > 1 ? Math.round(rows[rows.length - 1].left - rows[0].left) : 0,
          switchOn: document.getElementById('code-wrap-toggle').getAttribute('aria-checked'),
        };
      });
    const before = await look();
    assert.equal(before.switchOn, String(c.wraps));
    assert.equal(before.scrolls, !c.wraps, JSON.stringify(before));
    if (c.wraps) {
      assert.ok(before.rows > 1, 'the long line takes several rows');
      assert.ok(before.hang > 0, `wrapped rows are indented: ${before.hang}px`);
    } else {
      assert.equal(before.rows, 1);
    }

    // The switch turns it the other way, and the next visit remembers.
    if (c.phone) await page.click('#menu-toggle');
    await page.click('#code-wrap-toggle');
    const turned = await look();
    assert.equal(turned.switchOn, String(!c.wraps));
    assert.equal(turned.scrolls, c.wraps);
    await page.reload();
    await waitForNewest(page, '换行');
    assert.equal((await look()).scrolls, c.wraps, 'remembered after a reload');
  });
}

test('on a phone over plain http, "复制" copies a block exactly, a last empty line included, and says "已复制"', async () => {
  const blocks = [
    { name: 'a last empty line', code: 'first = 1\nsecond = 2\n' },
    { name: 'indents and markup kept', code: 'if x:\n    return "<a & b>"' },
    { name: 'a long block held in parts', code: Array.from({ length: 80 }, (_, i) => `line_${i}()`).join('\n') + '\n' },
  ];
  await push(server, {
    id: 'copy',
    question: '复制',
    answer: blocks.map((b) => `${b.name}：\n\n\`\`\`\n${b.code}\n\`\`\``).join('\n\n'),
  });
  const { context, page } = await openOnPhone(browser, phoneURL(server), PHONES[1].viewport);
  contexts.push(context);
  assert.equal(await page.evaluate(() => window.isSecureContext || navigator.clipboard !== undefined), false);
  await waitForNewest(page, '复制');
  // What reaches the clipboard, as the copy event hands it on.
  await page.evaluate(() => {
    window.copied = [];
    window.addEventListener('copy', (event) => window.copied.push(event.clipboardData.getData('text/plain')));
  });
  for (const [i, block] of blocks.entries()) {
    const button = page.locator('#card-list > .card:first-child pre.code-block .code-copy').nth(i);
    await button.tap();
    await page.waitForFunction((n) => window.copied.length === n, i + 1, { timeout: WAIT_MS });
    assert.equal(await page.evaluate((n) => window.copied[n], i), block.code, block.name);
    assert.equal(await button.textContent(), '已复制');
  }
  await page.waitForFunction(() => [...document.querySelectorAll('.code-copy')].every((b) => b.textContent === '复制'));
});

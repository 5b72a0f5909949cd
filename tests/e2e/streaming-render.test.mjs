// A streaming answer on the real page: each step shows what a full render of
// the text shows, the elements of finished blocks are kept, and a burst of
// pieces is painted once.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { WAIT_MS, waitForCards, waitForStatus } from './support/browser.mjs';
import { api, push } from './support/server.mjs';
import { useContextPerTest } from './support/fixture.mjs';
import { makeAnswer } from '../../bench/corpus/answers.mjs';

const board = useContextPerTest({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });

/**
 * Waits until the first card's answer, without its caret, is what a full
 * render of the text gives in this page (the page's own renderer, parsed by
 * the browser the same way).
 * @param {import('playwright-core').Page} page
 * @param {string} answer
 */
async function waitForFullRenderOf(page, answer) {
  // The renderer is loaded first: a predicate that returns a promise counts as
  // true at once, so the wait itself must be synchronous.
  await page.evaluate(async () => {
    window.__markdown = await import('./markdown.js');
  });
  await page.waitForFunction(
    (text) => {
      const { renderMarkdown } = window.__markdown;
      const reference = document.createElement('div');
      reference.innerHTML = renderMarkdown(text);
      const body = document.querySelector('#card-list > .card .body');
      if (!body) return false;
      const shown = body.cloneNode(true);
      shown.querySelectorAll('.caret').forEach((caret) => caret.remove());
      return shown.innerHTML === reference.innerHTML;
    },
    answer,
    { timeout: WAIT_MS },
  );
}

test('every step of a streamed answer shows a full render of its text, and finished blocks keep their elements', async () => {
  const page = await board.context.newPage();
  await page.goto(`${board.server.origin}/`);
  await waitForStatus(page, 'online');
  const answer = `## 思路\n\n先讲背景。\n\n\`\`\`python\ndef f(x):\n    return x\n\`\`\`\n\n- 一\n- 二\n\n| 列 | 值 |\n| --- | --- |\n| a | 1 |\n\n${makeAnswer(1500, 3)}`;
  const cuts = [];
  for (let end = 4; end < answer.length; end += 37) cuts.push(end);
  cuts.push(answer.length);

  await push(board.server, { id: 'grow', question: '讲讲', answer: answer.slice(0, cuts[0]), streaming: true });
  await waitForCards(page, 1);
  await waitForFullRenderOf(page, answer.slice(0, cuts[0]));
  let heading = null;
  for (const end of cuts.slice(1)) {
    const text = answer.slice(0, end);
    await push(board.server, { id: 'grow', answer: text, streaming: end < answer.length });
    await waitForFullRenderOf(page, text);
    if (heading === null && end > 40) {
      heading = await page.evaluateHandle(() => document.querySelector('#card-list > .card .body > h2'));
    }
  }
  assert.equal(
    await page.evaluate((h) => h === document.querySelector('#card-list > .card .body').firstElementChild, heading),
    true,
    'the heading, finished early on, is still the same element',
  );
  assert.equal(await page.evaluate(() => document.querySelectorAll('.caret').length), 0);
});

test('a burst of pieces is painted once, with the newest text', async () => {
  const stamp = '2026-05-01T10:20:30Z';
  const snapshot = (answer, sequence) => ({
    accepting: true,
    sequence: 1,
    updatedAt: `2026-05-01T10:20:${String(30 + sequence).padStart(2, '0')}Z`,
    current: null,
    items: [{ id: 'burst', index: 1, question: '问', answer, streaming: true, receivedAt: stamp }],
  });
  const full = makeAnswer(4000, 11);
  const pieces = 20;
  const texts = Array.from({ length: pieces }, (_, i) => full.slice(0, Math.round(((i + 1) * full.length) / pieces)));
  const page = await board.context.newPage();
  let served = false;
  // One stream holding every piece, as after a stall on the network; a second
  // request gets 204, which tells the browser not to reconnect.
  await page.route(
    (url) => url.pathname === '/api/events',
    (route) => {
      if (served) return route.fulfill({ status: 204 });
      served = true;
      return route.fulfill({
        status: 200,
        contentType: 'text/event-stream',
        body: texts.map((t, i) => `event: state\ndata: ${JSON.stringify(snapshot(t, i))}\n\n`).join(''),
      });
    },
  );
  await page.route('**/api/state', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }),
  );
  await board.context.addInitScript(() => {
    window.__paints = 0;
    new MutationObserver((records) => {
      if (records.some((r) => r.target instanceof Element && r.target.classList.contains('body'))) window.__paints += 1;
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${board.server.origin}/`);
  await waitForCards(page, 1);
  await waitForFullRenderOf(page, texts.at(-1));
  const paints = await page.evaluate(() => window.__paints);
  assert.ok(paints >= 1 && paints <= 3, `${pieces - 1} growing pieces took ${paints} paints`);
});

test('a long code block grows in place across its parts, each step a full render, and copies as its exact text', async () => {
  await board.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: board.server.origin });
  const page = await board.context.newPage();
  await page.goto(`${board.server.origin}/`);
  await waitForStatus(page, 'online');
  const { CODE_PARTS_FROM, CODE_PART_LINES } = await page.evaluate(async () => {
    const { CODE_PARTS_FROM: from, CODE_PART_LINES: lines } = await import('./code-parts.js');
    return { CODE_PARTS_FROM: from, CODE_PART_LINES: lines };
  });
  const lineOf = (i) => (i % 7 === 3 ? '' : `    x${i} = f("<a & b>", ${i})  # ${'长'.repeat(i % 5)}`);
  // Each block's text ends with a line feed that the closing fence takes: from
  // a block one line past the size where parts start, which is joined into one
  // text again; and from a block two parts longer, whose empty last part goes.
  for (const total of [CODE_PARTS_FROM, CODE_PARTS_FROM + 2 * CODE_PART_LINES]) {
    await api(board.server, '/api/clear', {});
    await waitForCards(page, 0);
    const code = `${Array.from({ length: total }, (_, i) => lineOf(i)).join('\n')}\n`;
    const open = '```python\n';
    // Pieces of 97 characters, and cuts right after the line feeds where parts
    // start and end.
    const cuts = new Set([open.length + 1]);
    for (let end = open.length; end < open.length + code.length; end += 97) cuts.add(end);
    for (const line of [CODE_PARTS_FROM, CODE_PARTS_FROM + 1, CODE_PARTS_FROM + CODE_PART_LINES, total]) {
      if (line > total) continue;
      let at = -1;
      for (let n = 0; n < line; n++) at = code.indexOf('\n', at + 1);
      cuts.add(open.length + at + 1);
    }
    const steps = [...cuts].sort((a, b) => a - b).map((end) => (open + code).slice(0, end));
    steps.push(`${open}${code}\`\`\``, `${open}${code}\`\`\`\n\n完`);

    const id = `long-${total}`;
    await push(board.server, { id, question: '代码', answer: steps[0], streaming: true });
    await waitForCards(page, 1);
    let element = null;
    for (const [i, text] of steps.entries()) {
      const last = i === steps.length - 1;
      if (i > 0) await push(board.server, { id, answer: text, streaming: !last });
      await waitForFullRenderOf(page, text);
      if (element === null && text.length > open.length + 1)
        element = await page.evaluateHandle(() => document.querySelector('#card-list pre.code-block > code'));
    }
    const shown = await page.evaluate(
      (code) => ({
        same: code === document.querySelector('#card-list pre.code-block > code'),
        parts: code.querySelectorAll('.code-part').length,
      }),
      element,
    );
    const parts = total > CODE_PARTS_FROM ? Math.ceil(total / CODE_PART_LINES) : 0;
    assert.deepEqual(shown, { same: true, parts }, `${total} lines: grown in place`);

    // Selected and copied, the block gives its text: no line feed more or less
    // where one part ends and the next begins.
    const selected = await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('#card-list pre.code-block > code'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return getSelection().toString();
    });
    assert.equal(selected, code.slice(0, -1), `${total} lines: selected`);
    await page.keyboard.press('Control+C');
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      code.slice(0, -1),
      `${total} lines: copied`,
    );
  }
});

// Code colouring in Chromium against the real server: the colours come from the
// worker and land on the page's own text, in either theme; text built to make
// the library slow costs the page nothing and leaves its block plain, while a
// library slow to load does not count against a block's time limit; markup in
// code stays text; a streamed block follows its newest text, on the screen as
// it comes; only blocks and parts on or near the screen hold colours; without a worker, or switched off, the page works and
// shows code plain; under an access token it all loads below the token.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openBoard, waitForCards, waitForStatus, WAIT_MS } from './support/browser.mjs';
import { useBoardPerTest } from './support/fixture.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';

const fixture = useBoardPerTest();

const PYTHON = 'def area(r):\n    # circle\n    return 3.14 * r * r  # "pi"\n';
const JSON_TEXT = '{"name": "corvelanter", "ok": true, "port": 10087}';
const ANSWER = `先看 Python：\n\n\`\`\`python\n${PYTHON}\`\`\`\n\n再看 JSON：\n\n\`\`\`json\n${JSON_TEXT}\n\`\`\``;

/**
 * Run in the page (before its scripts, or after it is open): collects policy
 * violations, long tasks, frames and the workers made, so a test can tell what
 * the page went through.
 */
function watchPage() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: true });
  // Workers the page makes, counted as it makes them.
  window.__workersMade = 0;
  if (window.Worker) {
    window.Worker = class extends window.Worker {
      constructor(...args) {
        super(...args);
        window.__workersMade++;
      }
    };
  }
  window.__frames = 0;
  const count = () => {
    window.__frames++;
    requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
}

/**
 * The coloured runs over each code block's text, as [highlight name, text],
 * one list per code block in page order.
 * @param {import('playwright-core').Page} page
 */
function colouredRuns(page) {
  return page.evaluate(() => {
    const codes = [...document.querySelectorAll('#card-list pre.code-block > code')];
    const runs = codes.map(() => []);
    for (const [name, highlight] of CSS.highlights) {
      for (const range of highlight) {
        const at = codes.findIndex((code) => code.firstChild === range.startContainer);
        if (at >= 0) runs[at].push([name, range.startContainer.data.slice(range.startOffset, range.endOffset)]);
      }
    }
    return runs;
  });
}

/**
 * Waits until every code block on the board has at least one coloured run.
 * @param {import('playwright-core').Page} page
 */
async function waitForColours(page) {
  await page.waitForFunction(
    () => {
      const codes = [...document.querySelectorAll('#card-list pre.code-block > code')];
      const texts = new Set();
      for (const [, highlight] of CSS.highlights) for (const range of highlight) texts.add(range.startContainer);
      return codes.length > 0 && codes.every((code) => texts.has(code.firstChild));
    },
    null,
    { timeout: WAIT_MS },
  );
}

/**
 * Waits until no code block on the page waits for colours. The module is
 * loaded first: a predicate that returns a promise counts as true at once, so
 * the wait itself must be synchronous.
 * @param {import('playwright-core').Page} page
 * @param {number} [timeout]
 */
async function waitForNoPendingHighlights(page, timeout = WAIT_MS) {
  await page.evaluate(async () => {
    window.__codeHighlight = await import('./code-highlight.js');
  });
  await page.waitForFunction(() => window.__codeHighlight.pendingHighlights() === 0, null, { timeout });
}

/**
 * The fixture's board, watched from now on.
 * @returns {Promise<{page: import('playwright-core').Page, errors: string[], close: () => Promise<void>}>}
 */
async function watchedBoard() {
  const { page } = fixture;
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.evaluate(watchPage);
  return { page, errors, close: async () => {} };
}

/**
 * Opens a second board on the fixture's server, prepared before it loads.
 * @param {(context: import('playwright-core').BrowserContext) => Promise<void>} prepare
 */
async function openPreparedBoard(prepare) {
  const opened = await openBoard(
    fixture.browser,
    fixture.server.origin,
    {},
    {
      prepare: async (context) => {
        await context.addInitScript(watchPage);
        await prepare(context);
      },
    },
  );
  const errors = [];
  opened.page.on('pageerror', (error) => errors.push(error.message));
  return { page: opened.page, errors, close: () => opened.context.close() };
}

test('python and json blocks are coloured on their own text, with the colours of the light and the dark theme', async () => {
  const { page, errors, close } = await watchedBoard();
  try {
    await push(fixture.server, { id: 'code', question: '举例', answer: ANSWER });
    await waitForCards(page, 1);
    await waitForColours(page);

    const [python, json] = await colouredRuns(page);
    for (const run of [
      ['code-keyword', 'def'],
      ['code-title', 'area'],
      ['code-comment', '# circle'],
      ['code-keyword', 'return'],
      ['code-number', '3.14'],
      ['code-comment', '# "pi"'],
    ])
      assert.ok(
        python.some(([n, t]) => n === run[0] && t === run[1]),
        `python: ${run.join(' ')} in ${JSON.stringify(python)}`,
      );
    for (const run of [
      ['code-attr', '"name"'],
      ['code-string', '"corvelanter"'],
      ['code-number', 'true'],
      ['code-number', '10087'],
    ])
      assert.ok(
        json.some(([n, t]) => n === run[0] && t === run[1]),
        `json: ${run.join(' ')} in ${JSON.stringify(json)}`,
      );

    // The elements are still the renderer's own: the colours lie beside them.
    const same = await page.evaluate(async (answer) => {
      const { renderMarkdown } = await import('./markdown.js');
      const reference = document.createElement('div');
      reference.innerHTML = renderMarkdown(answer);
      return document.querySelector('#card-list .card .body').innerHTML === reference.innerHTML;
    }, ANSWER);
    assert.equal(same, true);

    // What the reader sees: the keyword's place on the screen is in the keyword colour.
    /** @param {'light' | 'dark'} scheme */
    const colours = async (scheme) => {
      await page.emulateMedia({ colorScheme: scheme });
      return page.evaluate(() => {
        const code = document.querySelector('#card-list pre.code-block > code');
        const range = document.createRange();
        range.setStart(code.firstChild, 0);
        range.setEnd(code.firstChild, 3);
        const box = range.getBoundingClientRect();
        const under = CSS.highlights.highlightsFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        const keyword = CSS.highlights.get('code-keyword');
        return {
          keywordUnderDef: under.some((h) => h.highlight === keyword),
          keyword: getComputedStyle(code, '::highlight(code-keyword)').color,
          string: getComputedStyle(code, '::highlight(code-string)').color,
          plain: getComputedStyle(code).color,
        };
      });
    };
    const light = await colours('light');
    const dark = await colours('dark');
    assert.deepEqual(light, {
      keywordUnderDef: true,
      keyword: 'rgb(255, 143, 189)',
      string: 'rgb(184, 230, 143)',
      plain: 'rgb(232, 245, 238)',
    });
    assert.deepEqual(dark, {
      keywordUnderDef: true,
      keyword: 'rgb(242, 156, 192)',
      string: 'rgb(169, 217, 138)',
      plain: 'rgb(224, 240, 231)',
    });

    assert.deepEqual(await page.evaluate(() => window.__violations), [], 'the worker runs under the page policy');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a block that makes the library slow stays plain, the page keeps drawing, and the next block is still coloured', async () => {
  const { page, errors, close } = await watchedBoard();
  try {
    const limit = await page.evaluate(async () => (await import('./highlight-queue.js')).HIGHLIGHT_TIME_LIMIT_MS);
    // "${" over and over makes the bash grammar's nested substitutions go
    // quadratic: this takes highlight.js 9 seconds, many times the limit.
    const hostile = '${'.repeat(60000);
    await page.evaluate(() => {
      window.__framesAtPush = window.__frames;
    });
    await push(fixture.server, { id: 'slow', question: '慢', answer: `\`\`\`bash\n${hostile}\n\`\`\`` });
    await page.waitForFunction(() => performance.getEntriesByName('code-highlight-timeout').length === 1, null, {
      timeout: WAIT_MS + limit,
    });
    const during = await page.evaluate(() => ({
      frames: window.__frames - window.__framesAtPush,
      longest: Math.max(0, ...window.__longTasks),
    }));
    assert.ok(during.frames >= 2, `frames were drawn while the worker worked: ${during.frames}`);
    assert.ok(during.longest < limit, `no task on the page's thread ran as long as the limit: ${during.longest} ms`);
    assert.deepEqual((await colouredRuns(page))[0], []);

    // The ended worker is replaced: a later block is coloured.
    await push(fixture.server, { id: 'fine', question: '快', answer: '```python\nreturn 1\n```' });
    await waitForCards(page, 2);
    await page.waitForFunction(() => CSS.highlights.get('code-keyword')?.size > 0, null, { timeout: WAIT_MS });
    const runs = await colouredRuns(page);
    assert.deepEqual(
      runs.map((r) => r.some(([name]) => name === 'code-keyword')),
      [true, false],
      'the new card (first) is coloured, the slow one is not',
    );
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a library that takes longer to load than the time limit still colours the first blocks', async () => {
  // A busy machine opening the page for the first time: the worker's library
  // arrives well after the time limit would have passed, had it counted from
  // the first request.
  const loadDelayMs = 2500;
  const { page, errors, close } = await openPreparedBoard((context) =>
    context.route('**/vendor/highlight.min.js', async (route) => {
      await new Promise((resolve) => setTimeout(resolve, loadDelayMs));
      await route.continue();
    }),
  );
  try {
    const limit = await page.evaluate(async () => (await import('./highlight-queue.js')).HIGHLIGHT_TIME_LIMIT_MS);
    assert.ok(loadDelayMs > 2 * limit, 'the delay outlasts the limit twice, once for each block');
    await push(fixture.server, { id: 'code', question: '慢加载', answer: ANSWER });
    await waitForCards(page, 1);
    await page.waitForFunction(
      () => {
        const codes = [...document.querySelectorAll('#card-list .card:first-child pre.code-block > code')];
        const texts = new Set();
        for (const [, highlight] of CSS.highlights) for (const range of highlight) texts.add(range.startContainer);
        return codes.length === 2 && codes.every((code) => texts.has(code.firstChild));
      },
      null,
      { timeout: WAIT_MS + loadDelayMs },
    );
    assert.equal(await page.evaluate(() => performance.getEntriesByName('code-highlight-timeout').length), 0);
    assert.equal(await page.evaluate(() => window.__workersMade), 1);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('markup inside a code block is shown as text and never runs', async () => {
  const { page, errors, close } = await watchedBoard();
  try {
    const code = '<script>window.__ran = 1</script>\n<img src="x" onerror="window.__ran = 2">\n&lt;b&gt; &amp;';
    for (const language of ['html', 'javascript']) {
      await push(fixture.server, { id: language, question: language, answer: `\`\`\`${language}\n${code}\n\`\`\`` });
    }
    await waitForCards(page, 2);
    await waitForColours(page);
    const shown = await page.evaluate(() => ({
      texts: [...document.querySelectorAll('#card-list pre code')].map((c) => c.textContent),
      elements: document.querySelectorAll('#card-list script, #card-list img, #card-list b').length,
      ran: window.__ran ?? null,
    }));
    assert.deepEqual(shown, { texts: [code, code], elements: 0, ran: null });
    const [javascript, html] = await colouredRuns(page);
    for (const runs of [javascript, html]) for (const [, text] of runs) assert.ok(code.includes(text), text);
    assert.ok(
      html.some(([name, text]) => name === 'code-title' && text === 'script'),
      JSON.stringify(html),
    );
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a streamed block is coloured with its newest text, and the colours of replaced tails are let go', async () => {
  const { page, errors, close } = await watchedBoard();
  try {
    const lines = [
      'import os',
      'def main():',
      '    path = os.getcwd()',
      '    return path',
      'while True:',
      '    raise SystemExit',
    ];
    let text = '';
    for (const line of lines) {
      text += `${line}\n`;
      await push(fixture.server, { id: 's', question: '流式', answer: `\`\`\`python\n${text}`, streaming: true });
      await page.waitForFunction((t) => document.querySelector('#card-list pre code')?.textContent === t, text);
    }
    // The last line's keyword is coloured: the answer for the newest text came.
    await page.waitForFunction(
      () =>
        [...(CSS.highlights.get('code-keyword') ?? [])].some(
          (r) => r.startContainer.isConnected && r.startContainer.data.slice(r.startOffset, r.endOffset) === 'raise',
        ),
      null,
      { timeout: WAIT_MS },
    );
    await push(fixture.server, { id: 's', answer: `\`\`\`python\n${text}\`\`\`\n\n完`, streaming: false });
    await page.waitForFunction(() => document.querySelector('#card-list .card .body p')?.textContent === '完');
    await page.waitForFunction(
      () => [...(CSS.highlights.get('code-keyword') ?? [])].filter((r) => r.startContainer.isConnected).length >= 4,
      null,
      { timeout: WAIT_MS },
    );
    const left = await page.evaluate(() => {
      let detached = 0;
      for (const [, highlight] of CSS.highlights)
        for (const range of highlight) if (!range.startContainer.isConnected) detached++;
      return detached;
    });
    assert.equal(left, 0, 'no colours are kept for text that left the page');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('without a worker, when the library cannot load, or switched off, code shows plain and the page works', async () => {
  const cases = [
    {
      name: 'no Worker in the browser',
      prepare: (context) => context.addInitScript(() => delete window.Worker),
      mark: 'code-highlight-unavailable',
      workers: 0,
    },
    {
      name: 'the library fails to load',
      prepare: (context) => context.route('**/vendor/highlight.min.js', (route) => route.abort()),
      mark: 'code-highlight-unavailable',
      workers: 1,
    },
    { name: 'switched off by the address', prepare: async () => {}, query: '?highlight=off', mark: null, workers: 0 },
  ];
  for (const c of cases) {
    const { page, errors, close } = await openPreparedBoard(c.prepare);
    try {
      if (c.query) {
        await page.goto(`${fixture.server.origin}/${c.query}`);
        await waitForStatus(page, 'online');
      }
      await push(fixture.server, { id: c.mark ?? 'plain', question: c.name, answer: ANSWER });
      await page.waitForFunction(
        (name) =>
          [...document.querySelectorAll('#card-list .card .question .text')].some((q) => q.textContent === name),
        c.name,
      );
      if (c.mark)
        await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, c.mark, { timeout: WAIT_MS });
      const texts = await page.evaluate(() =>
        [...document.querySelectorAll('#card-list .card:first-child pre code')].map((code) => code.textContent),
      );
      assert.deepEqual(texts, [PYTHON.replace(/\n$/, ''), JSON_TEXT], c.name);
      assert.deepEqual((await colouredRuns(page)).flat(), [], c.name);
      // A worker would be made right after the drawing, before the card could be seen.
      assert.equal(await page.evaluate(() => window.__workersMade), c.workers, `${c.name}: workers made`);
      assert.deepEqual(errors, [], c.name);
    } finally {
      await close();
    }
  }
});

test('only blocks near the screen hold their colours, and a block scrolled to gets them back', async () => {
  const { page, errors } = await watchedBoard();
  const cards = 16;
  for (let i = 0; i < cards; i++) {
    await push(fixture.server, {
      id: `c${i}`,
      question: `第 ${i} 题`,
      answer: `说明 ${i}\n\n\`\`\`python\n${PYTHON}\`\`\`\n\n${'很长的解释。'.repeat(80)}`,
    });
  }
  await waitForCards(page, cards);
  await waitForNoPendingHighlights(page);
  /** Which cards' code holds colours, newest card first. */
  const colouredCards = () =>
    page.evaluate(() => {
      const texts = new Set();
      for (const [, highlight] of CSS.highlights) for (const range of highlight) texts.add(range.startContainer);
      return [...document.querySelectorAll('#card-list > .card')].map((card) =>
        texts.has(card.querySelector('pre code').firstChild),
      );
    });
  // The oldest card was on the screen when it came, and is pushed away by each
  // newer one; the observer says so at a later frame.
  await page.waitForFunction(
    () => {
      const [newest, oldest] = ['first', 'last'].map((which) =>
        document.querySelector(`#card-list > .card:${which}-child pre code`),
      );
      const coloured = new Set([...(CSS.highlights.get('code-keyword') ?? [])].map((range) => range.startContainer));
      return coloured.has(newest.firstChild) && !coloured.has(oldest.firstChild);
    },
    null,
    { timeout: WAIT_MS },
  );
  const atTop = await colouredCards();
  assert.equal(atTop[0], true, 'the newest card, on the screen, is coloured');
  assert.equal(atTop[cards - 1], false, 'the oldest card, screens away, holds no colours');

  await page.evaluate(() => document.querySelector('#card-list > .card:last-child pre').scrollIntoView());
  await page.waitForFunction(
    () => {
      const code = document.querySelector('#card-list > .card:last-child pre code');
      return [...(CSS.highlights.get('code-keyword') ?? [])].some((range) => range.startContainer === code.firstChild);
    },
    null,
    { timeout: WAIT_MS },
  );
  await page.waitForFunction(
    () => {
      const code = document.querySelector('#card-list > .card:first-child pre code');
      return ![...(CSS.highlights.get('code-keyword') ?? [])].some((range) => range.startContainer === code.firstChild);
    },
    null,
    { timeout: WAIT_MS },
  );
  assert.deepEqual(errors, []);
});

test('under an access token the worker and the library load from below the token', async () => {
  const token = 'highlight-Token_0123456789';
  const server = await startServer({ args: ['-token', token] });
  const prefixed = { ...server, origin: `${server.origin}/${token}` };
  const context = await fixture.browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    const refused = [];
    page.on('response', (response) => {
      if (response.status() !== 200) refused.push(`${response.status()} ${response.url()}`);
    });
    await page.goto(`${prefixed.origin}/`);
    await waitForStatus(page, 'online');
    await push(prefixed, { id: 'a', question: '口令', answer: ANSWER });
    await waitForCards(page, 1);
    await waitForColours(page);
    assert.deepEqual(refused, []);
  } finally {
    await context.close();
    await stopServer(server);
  }
});

/**
 * The coloured runs of every code block on a page, as "name start-end" per block
 * by offsets into the block's whole text (which may lie in several text nodes
 * and parts), in page order, once no block waits for colours and the parts on
 * the screen hold theirs.
 * @param {import('playwright-core').Page} page
 */
async function settledRuns(page) {
  await waitForNoPendingHighlights(page, WAIT_MS * 2);
  // The parts of a long block take their colours once the observer has
  // reported them on the screen, a frame or two after the answer.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(() => {
    const codes = [...document.querySelectorAll('#card-list pre.code-block > code')];
    const runs = codes.map(() => []);
    // Offsets into the block's whole text, across its text nodes and parts.
    const offsetIn = (code, node, offset) => {
      const before = document.createRange();
      before.setStart(code, 0);
      before.setEnd(node, offset);
      return before.toString().length;
    };
    for (const [name, highlight] of CSS.highlights) {
      for (const range of highlight) {
        const at = codes.findIndex((code) => code.contains(range.startContainer));
        if (at >= 0)
          runs[at].push(
            `${name} ${offsetIn(codes[at], range.startContainer, range.startOffset)}-${offsetIn(codes[at], range.endContainer, range.endOffset)}`,
          );
      }
    }
    return runs.map((r) => r.sort());
  });
}

test('a streamed block ends with the colours a fresh page gives it: all of them, or none past the time limit', async () => {
  const body = Array.from(
    { length: 120 },
    (_, i) => `def f${i}(x):\n    """doc ${i}"""\n    return x * ${i}  # line ${i}\n`,
  ).join('');
  const cases = [
    { name: 'an 8 KB block within the limit', pieces: [body], coloured: true },
    // The bash grammar goes quadratic on "${" repeated: the piece that brings it
    // takes the block past the time limit, wherever the worker carries on from.
    {
      name: 'a block that passes the limit on the way',
      language: 'bash',
      pieces: [`echo start\n${'x=1\n'.repeat(2000)}`, `${'${'.repeat(60000)}\n`, 'echo end\n'],
      coloured: false,
    },
  ];
  for (const c of cases) {
    const { page, errors, close } = await openPreparedBoard(async () => {});
    const id = `live-${c.coloured}`;
    try {
      const language = c.language ?? 'python';
      const full = c.pieces.join('');
      // The first piece cut into pieces of about 1 KB, the others whole, each
      // pushed once the page shows the one before.
      const cuts = [];
      for (let i = 1024; i < c.pieces[0].length; i += 1024) cuts.push(i);
      let at = 0;
      for (const piece of c.pieces) cuts.push((at += piece.length));
      for (const end of cuts) {
        const text = full.slice(0, end);
        await push(fixture.server, { id, question: c.name, answer: `\`\`\`${language}\n${text}`, streaming: true });
        await page.waitForFunction((t) => document.querySelector('#card-list pre code')?.textContent === t, text, {
          timeout: WAIT_MS,
        });
      }
      const same = await page.evaluateHandle(() => document.querySelector('#card-list pre code'));
      await push(fixture.server, { id, answer: `\`\`\`${language}\n${full}\`\`\`\n\n完`, streaming: false });
      await page.waitForFunction(() => document.querySelector('#card-list .card .body p')?.textContent === '完');
      assert.equal(
        await page.evaluate((code) => code === document.querySelector('#card-list pre code'), same),
        true,
        `${c.name}: grown in place`,
      );
      const live = await settledRuns(page);

      const fresh = await openPreparedBoard(async () => {});
      try {
        await waitForCards(fresh.page, 1);
        const again = await settledRuns(fresh.page);
        assert.equal(live[0].length > 0, c.coloured, `${c.name}: ${live[0].length} runs`);
        assert.deepEqual(live, again, `${c.name}: the live card's colours are a fresh page's`);
        if (c.coloured) {
          // Of a long block only the parts on the screen hold colours; the last
          // part takes its own once it is scrolled into view.
          const lastPartRuns = () =>
            fresh.page.evaluate(() => {
              const part = document.querySelector('#card-list pre.code-block .code-part:last-child');
              let n = 0;
              for (const [, highlight] of CSS.highlights)
                for (const range of highlight) n += part.contains(range.startContainer) ? 1 : 0;
              return n;
            });
          assert.equal(await lastPartRuns(), 0, `${c.name}: the last part, far below, is plain`);
          await fresh.page.evaluate(() =>
            document.querySelector('#card-list pre.code-block .code-part:last-child').scrollIntoView(),
          );
          await fresh.page.waitForFunction(
            () => {
              const part = document.querySelector('#card-list pre.code-block .code-part:last-child');
              for (const [, highlight] of CSS.highlights)
                for (const range of highlight) if (part.contains(range.startContainer)) return true;
              return false;
            },
            null,
            { timeout: WAIT_MS },
          );
        }
        assert.deepEqual(fresh.errors, []);
      } finally {
        await fresh.close();
      }
      assert.deepEqual(errors, []);
    } finally {
      await close();
      await api(fixture.server, '/api/clear', {});
    }
  }
});

test('after two time-outs in one answer its other blocks stay plain, the newest block is coloured first, and other answers still are', async () => {
  const { page, errors, close } = await watchedBoard();
  try {
    const limit = await page.evaluate(async () => (await import('./highlight-queue.js')).TIMEOUTS_BEFORE_GIVING_UP);
    assert.equal(limit, 2);
    const slow = `\`\`\`bash\n${'${'.repeat(60000)}\n\`\`\``;
    // The fine block comes last, so it is the newest: it is coloured before the
    // slow ones are tried.
    await push(fixture.server, {
      id: 'slow',
      question: '慢',
      answer: [slow, slow, slow, slow, '```python\nreturn 1\n```'].join('\n\n'),
    });
    await waitForCards(page, 1);
    await page.waitForFunction(() => performance.getEntriesByName('code-highlight-gave-up').length === 1, null, {
      timeout: WAIT_MS * 2,
    });
    await waitForNoPendingHighlights(page);
    const seen = await page.evaluate(() => ({
      timeouts: performance.getEntriesByName('code-highlight-timeout').length,
      workers: window.__workersMade,
    }));
    assert.deepEqual(seen, { timeouts: 2, workers: 2 }, 'two slow blocks tried, two left untried');
    const runs = await colouredRuns(page);
    assert.deepEqual(
      runs.map((r) => r.length > 0),
      [false, false, false, false, true],
    );

    await push(fixture.server, { id: 'next', question: '下一个', answer: '```python\nreturn 2\n```' });
    await waitForCards(page, 2);
    await page.waitForFunction(
      () => {
        const code = document.querySelector('#card-list > .card:first-child pre code');
        return [...(CSS.highlights.get('code-keyword') ?? [])].some(
          (range) => range.startContainer === code.firstChild,
        );
      },
      null,
      { timeout: WAIT_MS },
    );
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a long block growing below the screen is coloured at its end once that end is scrolled into view', async () => {
  const { page, errors, close } = await openPreparedBoard(async () => {});
  try {
    const line = (i) => `def f${i}(x):\n    return x * ${i}  # line ${i}\n`;
    let text = Array.from({ length: 60 }, (_, i) => line(i)).join('');
    await push(fixture.server, { id: 'grow', question: '长代码', answer: `\`\`\`python\n${text}`, streaming: true });
    await waitForCards(page, 1);
    const endRuns = () =>
      page.evaluate(() => {
        const part = document.querySelector('#card-list pre.code-block .code-part:last-child');
        const texts = [];
        for (const [, highlight] of CSS.highlights)
          for (const range of highlight)
            if (part?.contains(range.startContainer))
              texts.push(range.startContainer.data.slice(range.startOffset, range.endOffset));
        return texts;
      });
    // Still streaming, the end far below the screen: its new text waits, and
    // the parts it adds there are left unwatched until the parts above come up.
    for (let i = 60; i < 90; i++) {
      text += line(i);
      await push(fixture.server, { id: 'grow', answer: `\`\`\`python\n${text}`, streaming: true });
      await page.waitForFunction((t) => document.querySelector('#card-list pre code')?.textContent === t, text);
    }
    await waitForNoPendingHighlights(page);
    assert.deepEqual(await endRuns(), [], 'the end below the screen holds no colours');
    await page.evaluate(() =>
      document.querySelector('#card-list pre.code-block .code-part:last-child').scrollIntoView(),
    );
    // In view, its newest text is coloured while the answer still streams.
    await page.waitForFunction(
      () => {
        const part = document.querySelector('#card-list pre.code-block .code-part:last-child');
        const keyword = CSS.highlights.get('code-keyword');
        return [...(keyword ?? [])].some(
          (r) => part.contains(r.startContainer) && r.startContainer.data.slice(r.startOffset, r.endOffset) === 'def',
        );
      },
      null,
      { timeout: WAIT_MS },
    );
    assert.ok((await endRuns()).includes('# line 89'), 'the newest line is coloured');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await api(fixture.server, '/api/clear', {});
  }
});

/**
 * What the reader of a long streaming block sees of its colours, once nothing
 * waits for them: the lines on the screen with a plain keyword, and the parts
 * wholly off the screen that still hold colours, by index.
 * @param {import('playwright-core').Page} page
 */
async function coloursSeen(page) {
  await waitForNoPendingHighlights(page);
  // Held colours are painted with the next piece or soon after; the parts'
  // observer reports a frame or two after a move.
  await page.evaluate(
    () => new Promise((done) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(done)), 300)),
  );
  return page.evaluate(() => {
    const code = document.querySelector('#card-list pre code');
    const keywords = [...(CSS.highlights.get('code-keyword') ?? [])];
    const plainOnScreen = [];
    for (const holder of code.children.length > 0 ? code.children : [code]) {
      const node = holder.firstChild;
      let start = 0;
      for (const line of node.data.split('\n')) {
        for (const m of line.matchAll(/\b(def|return)\b/g)) {
          const range = document.createRange();
          range.setStart(node, start + m.index);
          range.setEnd(node, start + m.index + m[0].length);
          const { top, bottom } = range.getBoundingClientRect();
          const coloured = keywords.some((r) => r.startContainer === node && r.startOffset === start + m.index);
          if (bottom > 0 && top < window.innerHeight && !coloured) plainOnScreen.push(line);
        }
        start += line.length + 1;
      }
    }
    const heldOffScreen = [...code.querySelectorAll('.code-part')].flatMap((part, i) => {
      const { top, bottom } = part.getBoundingClientRect();
      if (top < window.innerHeight && bottom > 0) return [];
      for (const [, highlight] of CSS.highlights)
        for (const range of highlight) if (part.contains(range.startContainer)) return [i];
      return [];
    });
    return { plainOnScreen, heldOffScreen };
  });
}

const pythonLines = (from, to) =>
  Array.from({ length: to - from }, (_, k) =>
    (from + k) % 2 === 0 ? `def f${from + k}(x):\n` : `    return x * ${from + k}\n`,
  ).join('');

test('a piece that ends the part on the screen and starts one below it has its lines on the screen coloured at once', async () => {
  const { page, errors, close } = await watchedBoard();
  try {
    // 74 lines: the last part holds lines 51-74, one short of full.
    let text = pythonLines(0, 74);
    await push(fixture.server, { id: 'edge', question: '长代码', answer: `\`\`\`python\n${text}`, streaming: true });
    await page.waitForFunction((t) => document.querySelector('#card-list pre code')?.textContent === t, text);
    // The screen's lower edge just under the line the next piece puts last in
    // that part: the part after it starts below the screen.
    await page.evaluate(() => {
      const part = document.querySelector('#card-list pre code .code-part:last-child');
      const { bottom } = part.getBoundingClientRect();
      const lineHeight = parseFloat(getComputedStyle(part.parentElement).lineHeight);
      window.scrollBy({ top: bottom + lineHeight - 1 - window.innerHeight, behavior: 'instant' });
    });
    assert.deepEqual(await coloursSeen(page), { plainOnScreen: [], heldOffScreen: [] });
    // The reader's finger holds the screen where it is, so the page does not
    // follow the growing end: the part the piece starts stays below the screen.
    await page.evaluate(() => window.dispatchEvent(new Event('touchstart')));
    text += pythonLines(74, 76);
    await push(fixture.server, { id: 'edge', answer: `\`\`\`python\n${text}`, streaming: true });
    await page.waitForFunction((t) => document.querySelector('#card-list pre code')?.textContent === t, text);
    const below = await page.evaluate(() => {
      const part = document.querySelector('#card-list pre code .code-part:last-child');
      return part.getBoundingClientRect().top >= window.innerHeight && part.textContent.startsWith('    return x * 75');
    });
    assert.equal(below, true, 'the new part starts below the screen');
    assert.deepEqual(await coloursSeen(page), { plainOnScreen: [], heldOffScreen: [] });
    await page.evaluate(() => window.dispatchEvent(new Event('touchend')));
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await api(fixture.server, '/api/clear', {});
  }
});

test('after following a long streaming block to its end, a jump back up leaves no part below the screen coloured', async () => {
  const { page, errors, close } = await watchedBoard();
  try {
    let text = '';
    for (let n = 20; n <= 140; n += 20) {
      text += pythonLines(n - 20, n);
      await push(fixture.server, {
        id: 'follow',
        question: '长代码',
        answer: `\`\`\`python\n${text}`,
        streaming: true,
      });
      await page.waitForFunction((t) => document.querySelector('#card-list pre code')?.textContent === t, text);
      // The reader keeps the growing end in view.
      await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
      assert.deepEqual(await coloursSeen(page), { plainOnScreen: [], heldOffScreen: [] }, `at ${n} lines`);
    }
    await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
    assert.deepEqual(await coloursSeen(page), { plainOnScreen: [], heldOffScreen: [] }, 'back at the top');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await api(fixture.server, '/api/clear', {});
  }
});

// Cards on the real page, fed by pushes to the real server.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { TEXT, WAIT_MS, waitForCards, waitForText } from './support/browser.mjs';
import { api, push } from './support/server.mjs';
import { useBoardPerTest } from './support/fixture.mjs';

const board = useBoardPerTest();
/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('playwright-core').BrowserContext} */
let context;
/** @type {import('playwright-core').Page} */
let page;

beforeEach(async () => {
  ({ server, context, page } = board);
});

/** HH:MM:SS of an RFC 3339 time in UTC, the zone the test pages run in. */
const utcTime = (stamp) => new Date(stamp).toISOString().slice(11, 19);

/**
 * The card as a tree of tag, classes, hidden flag and, for leaves, text.
 * @param {import('playwright-core').Page} page
 * @param {number} position
 */
function describeCard(page, position) {
  return page.evaluate((n) => {
    const describe = (el) => {
      const node = { tag: el.tagName.toLowerCase(), class: el.className };
      if (el.hidden) node.hidden = true;
      if (el.getAttribute('aria-hidden')) node.ariaHidden = el.getAttribute('aria-hidden');
      const kids = [...el.children];
      if (kids.length > 0 && !el.classList.contains('body')) node.children = kids.map(describe);
      else node.text = el.classList.contains('body') ? el.innerHTML : el.textContent;
      return node;
    };
    return describe(document.querySelectorAll('#card-list > .card')[n]);
  }, position);
}

/** The expected tree of one card. */
function cardTree({ latest, streaming, index, time, question, bodyHtml }) {
  return {
    tag: 'article',
    class: latest ? 'card latest' : 'card',
    children: [
      {
        tag: 'div',
        class: 'card-header',
        children: [
          { tag: 'span', class: 'index', text: `问题 ${index}` },
          {
            tag: 'span',
            class: 'card-badges',
            ...(!latest && !streaming ? { hidden: true } : {}),
            children: [
              { tag: 'span', class: 'badge', ...(!latest ? { hidden: true } : {}), text: '最新' },
              { tag: 'span', class: 'badge streaming', ...(!streaming ? { hidden: true } : {}), text: '生成中' },
            ],
          },
          { tag: 'span', class: 'meta', text: time },
        ],
      },
      {
        tag: 'div',
        class: 'question',
        children: [
          { tag: 'span', class: 'label', text: '面试官问题' },
          { tag: 'p', class: 'text', text: question },
        ],
      },
      {
        tag: 'div',
        class: 'answer',
        children: [
          { tag: 'span', class: 'label', text: 'AI 回答建议' },
          { tag: 'div', class: 'body', text: bodyHtml },
        ],
      },
    ],
  };
}

const CARET = '<span class="caret" aria-hidden="true"></span>';

test('connects: online dot, accepting text, address from health, empty board', async () => {
  const { json: health } = await api(server, '/api/health');
  const expectedAddress = health.addresses.length > 0 ? health.addresses[0] : server.origin;
  await waitForText(page, '#status-text', TEXT.accepting);
  await waitForText(page, '#local-address', expectedAddress);
  const shown = await page.evaluate(() => ({
    pill: document.getElementById('accept-pill').textContent,
    pillAccepting: document.getElementById('accept-pill').classList.contains('accepting'),
    toggle: document.getElementById('accept-toggle').textContent,
    togglePrimary: document.getElementById('accept-toggle').classList.contains('primary'),
    emptyHidden: document.getElementById('empty-state').hidden,
    counter: document.getElementById('counter').textContent,
    updated: document.getElementById('updated-at').textContent,
  }));
  assert.deepEqual(shown, {
    pill: '接收中',
    pillAccepting: true,
    toggle: '关闭接受',
    togglePrimary: false,
    emptyHidden: false,
    counter: '0',
    updated: '尚未收到内容',
  });
});

test('a health reply without addresses shows the page origin', async () => {
  const other = await context.newPage();
  await other.route('**/api/health', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }),
  );
  await other.goto(`${server.origin}/`);
  await waitForText(other, '#local-address', server.origin);
});

test('pushes appear newest first with the exact card structure, badges and footer', async () => {
  const first = await push(server, {
    question: '第一个问题\n  第二行',
    answer: '# 标题\n\n正文 <b>不是标签</b>',
    index: 7,
  });
  await waitForCards(page, 1);
  const second = await push(server, { id: 'live-1', question: '', answer: '生成中的答案', streaming: true });
  await waitForCards(page, 2);
  const third = await push(server, { question: '最新问题', answer: '- 要点' });
  await waitForCards(page, 3);

  const { json: board } = await api(server, '/api/state');
  assert.equal(board.items.length, 3);

  assert.deepEqual(
    await describeCard(page, 0),
    cardTree({
      latest: true,
      streaming: false,
      index: 3,
      time: utcTime(third.receivedAt),
      question: '最新问题',
      bodyHtml: '<ul>\n<li>要点</li>\n</ul>',
    }),
  );
  assert.deepEqual(
    await describeCard(page, 1),
    cardTree({
      latest: false,
      streaming: true,
      index: 2,
      time: utcTime(second.receivedAt),
      question: '（本次未捕获到问题文本）',
      bodyHtml: `<p>生成中的答案${CARET}</p>`,
    }),
  );
  assert.deepEqual(
    await describeCard(page, 2),
    cardTree({
      latest: false,
      streaming: false,
      index: 7,
      time: utcTime(first.receivedAt),
      question: '第一个问题\n  第二行',
      bodyHtml: '<h1>标题</h1>\n<p>正文 &lt;b&gt;不是标签&lt;/b&gt;</p>',
    }),
  );

  const visible = await page.evaluate(() =>
    [...document.querySelectorAll('#card-list > .card')].map(
      (card) => getComputedStyle(card.querySelector('.card-badges')).display,
    ),
  );
  assert.deepEqual(visible, ['flex', 'flex', 'none']);
  await waitForText(page, '#counter', '3');
  await waitForText(page, '#updated-at', `最近更新 ${utcTime(board.updatedAt)}`);
  assert.equal(await page.evaluate(() => document.getElementById('empty-state').hidden), true);
});

test('a streaming answer grows in the same card, caret after the last word, behind a trailing block', async () => {
  await push(server, { id: 'older', question: '旧问题', answer: '旧答案' });
  await push(server, { id: 'stream-1', question: '讲讲缓存', answer: '缓存', streaming: true });
  await waitForCards(page, 2);

  const card = await page.$('#card-list > .card:first-child');
  const body = await page.$('#card-list > .card:first-child .answer .body');
  // Anything that rebuilds cards, or re-renders the older answer, shows up here.
  await page.evaluate(() => {
    window.__mutations = [];
    const record = (what) => new MutationObserver((list) => window.__mutations.push(...list.map(() => what)));
    record('card-list').observe(document.getElementById('card-list'), { childList: true });
    record('older answer').observe(document.querySelector('#card-list > .card:nth-child(2) .body'), {
      childList: true,
      subtree: true,
      characterData: true,
    });
  });

  const steps = [
    { answer: '缓存分为本地缓存与分布式缓存', html: `<p>缓存分为本地缓存与分布式缓存${CARET}</p>` },
    {
      answer: '缓存分为：\n\n- 本地\n- 分布式',
      html: `<p>缓存分为：</p>\n<ul>\n<li>本地</li>\n<li>分布式</li>\n</ul>${CARET}`,
    },
    {
      answer: '对比：\n\n| 类型 | 延迟 |\n| --- | --- |\n| 本地 | 低 |',
      html: `<p>对比：</p>\n<table>\n<thead>\n<tr><th>类型</th><th>延迟</th></tr>\n</thead>\n<tbody>\n<tr><td>本地</td><td>低</td></tr>\n</tbody>\n</table>${CARET}`,
    },
    {
      answer: '示例：\n\n```go\nget(k)',
      html: `<p>示例：</p>\n<pre class="code-block"><code class="language-go">get(k)</code><button class="code-copy" type="button">复制</button></pre>${CARET}`,
    },
    { answer: '> 追问：容量规划', html: `<blockquote>\n<p>追问：容量规划</p>\n${CARET}</blockquote>` },
    { answer: '## 小结', html: `<h2>小结${CARET}</h2>` },
  ];
  for (const step of steps) {
    await push(server, { id: 'stream-1', answer: step.answer, streaming: true });
    await page.waitForFunction(
      (html) => document.querySelector('#card-list > .card .body').innerHTML === html,
      step.html,
      {
        timeout: WAIT_MS,
      },
    );
    assert.equal(await page.evaluate(([c, b]) => c.isConnected && b.isConnected, [card, body]), true, step.answer);
    assert.equal(await page.evaluate((c) => c === document.querySelector('#card-list > .card'), card), true);
  }

  await push(server, { id: 'stream-1', answer: '## 小结', streaming: false });
  await page.waitForFunction(() => !document.querySelector('#card-list > .card .caret'), null, { timeout: WAIT_MS });
  assert.equal(await page.evaluate((b) => b.innerHTML, body), '<h2>小结</h2>');
  assert.equal(await page.evaluate(() => document.querySelector('#card-list > .card .badge.streaming').hidden), true);
  assert.equal(await page.evaluate((b) => b === document.querySelector('#card-list > .card .body'), body), true);
  assert.equal(await page.evaluate(() => document.querySelector('#card-list > .card .text').textContent), '讲讲缓存');
  assert.deepEqual(await page.evaluate(() => window.__mutations), []);
});

test('an update with an unchanged answer leaves the answer body alone', async () => {
  await push(server, { id: 'same', question: '问', answer: '**答**' });
  await waitForCards(page, 1);
  const body = await page.$('.card .body');
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((list) => {
      window.__mutations += list.length;
    }).observe(document.querySelector('.card .body'), { childList: true, subtree: true, characterData: true });
  });
  await push(server, { id: 'same', question: '改过的问题', answer: '**答**' });
  await waitForText(page, '.card .question .text', '改过的问题');
  assert.equal(await page.evaluate((b) => b === document.querySelector('.card .body'), body), true);
  assert.equal(await page.evaluate(() => window.__mutations), 0);
});

test('layout: long words wrap, wide code and tables scroll inside their card, the question keeps its spacing, the top bar stays on top', async () => {
  const longWord = 'x'.repeat(400);
  const columns = Array.from({ length: 24 }, (_, i) => `第${i + 1}列`);
  const wideTable = `| ${columns.join(' | ')} |\n|${' --- |'.repeat(24)}\n| ${columns.map((c) => `${c}的内容`).join(' | ')} |`;
  await push(server, {
    question: `第一行\n    缩进的第二行 ${longWord}`,
    answer: `https://example.com/${longWord}\n\n\`\`\`\n${'wide_code_line '.repeat(40)}\n\`\`\`\n\n${wideTable}\n\n![图](https://example.com/a.png)\n\n${'段落\n\n'.repeat(30)}`,
  });
  await waitForCards(page, 1);
  const layout = await page.evaluate(() => {
    const card = document.querySelector('.card');
    // The code inside the block scrolls, so the block's copy button stays in its corner.
    const code = card.querySelector('pre.code-block > code');
    const table = card.querySelector('.body table');
    const question = card.querySelector('.question .text');
    return {
      pageOverflows: document.documentElement.scrollWidth > document.documentElement.clientWidth,
      cardFits: card.scrollWidth <= card.clientWidth,
      preScrolls: code.scrollWidth > code.clientWidth && getComputedStyle(code).overflowX === 'auto',
      tableScrolls: table.scrollWidth > table.clientWidth && getComputedStyle(table).overflowX === 'auto',
      tableInCard: table.getBoundingClientRect().right <= card.getBoundingClientRect().right,
      questionLines: question.innerText
        .split('\n')
        .slice(0, 2)
        .map((line) => line.slice(0, 12)),
      imageLimit: getComputedStyle(card.querySelector('.body img')).maxWidth,
    };
  });
  assert.deepEqual(layout, {
    pageOverflows: false,
    cardFits: true,
    preScrolls: true,
    tableScrolls: true,
    tableInCard: true,
    questionLines: ['第一行', '    缩进的第二行 x'],
    imageLimit: '100%',
  });

  await page.evaluate(() => window.scrollTo({ top: 600, behavior: 'instant' }));
  await page.waitForFunction(() => window.scrollY === 600, null, { timeout: WAIT_MS });
  const topbar = await page.evaluate(() => {
    const bar = document.querySelector('.topbar');
    const rect = bar.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + 5, rect.top + rect.height / 2);
    return { top: rect.top, onTop: bar.contains(hit) };
  });
  assert.deepEqual(topbar, { top: 0, onTop: true });
});

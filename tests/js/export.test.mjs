// The exported file, read by a common Markdown viewer (marked, which passes raw
// HTML through as such viewers do): every record stays a record of its own, with
// its question as text and its answer's code as code, and nothing in a question or
// an answer becomes live HTML or a record that was not on the board.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { marked } from 'marked';
import { parseFragment } from 'parse5';

import { answerMarkdown, boardMarkdown } from '../../web/export.js';

/** The elements marked makes of Markdown; anything else came from raw HTML. */
const MARKDOWN_ELEMENTS = new Set([
  'p',
  'br',
  'strong',
  'em',
  'del',
  'hr',
  'blockquote',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'ul',
  'ol',
  'li',
  'table',
  'thead',
  'tbody',
  'tr',
  'th',
  'td',
  'pre',
  'code',
  'a',
  'input',
]);

/** The top-level nodes of the rendered file, and every element and comment in it. */
function render(markdown) {
  const root = parseFragment(marked.parse(markdown, { async: false }));
  const all = [];
  const walk = (node) => {
    for (const child of node.childNodes ?? []) {
      all.push(child);
      walk(child.content ?? child);
    }
  };
  walk(root);
  const top = root.childNodes.filter((n) => n.nodeName !== '#text' || n.value.trim());
  return { top, all };
}

const textOf = (node) =>
  node.nodeName === '#text' ? node.value : (node.childNodes ?? []).map((c) => textOf(c)).join('');

/**
 * The records as a reader sees them: each level-2 heading at the top, the quote
 * right after it, and the nodes up to the next record. Fails on anything raw HTML made.
 */
function records(markdown) {
  const { top, all } = render(markdown);
  for (const node of all) {
    assert.ok(node.nodeName === '#text' || MARKDOWN_ELEMENTS.has(node.nodeName), `raw HTML: ${node.nodeName}`);
    for (const attr of node.attrs ?? []) assert.doesNotMatch(attr.name, /^on/i, `live attribute ${attr.name}`);
  }
  assert.equal(top[0].nodeName, 'h1');
  const out = [];
  for (const node of top.slice(1)) {
    if (node.nodeName === 'h2') out.push({ heading: textOf(node), question: null, rest: [] });
    else if (out.at(-1).question === null) {
      assert.equal(node.nodeName, 'blockquote', 'the question follows its heading');
      out.at(-1).question = textOf(node).trim();
    } else out.at(-1).rest.push(node);
  }
  return out;
}

const item = (index, question, answer) => ({ index, question, answer, receivedAt: `t${index}` });

const CASES = [
  {
    name: 'an answer cut inside a code fence keeps the older records out of its code',
    items: [item(2, '新', '代码：\n```js\nconst a = 1;'), item(1, '旧', '旧的回答')],
    check: (rs) => {
      assert.equal(textOf(rs[0].rest.find((n) => n.nodeName === 'pre')).trim(), 'const a = 1;');
      assert.equal(textOf(rs[1].rest[0]), '旧的回答');
    },
  },
  {
    name: 'a cut fence inside a list item is closed inside the item',
    items: [item(2, '新', '1. 步骤\n\n   ```\n   x <y>\nz'), item(1, '旧', '旧的回答')],
    check: (rs) => {
      assert.equal(textOf(rs[0].rest[0].childNodes.find((n) => n.nodeName === 'li')).includes('x <y>\nz'), true);
      assert.equal(textOf(rs[1].rest[0]), '旧的回答');
    },
  },
  {
    name: 'bare CR and CR LF line breaks in a question stay inside its quote',
    items: [item(2, '第一行\r## 问题 99\r\n> 假的引用\r<b>粗</b>', '回答'), item(1, '旧', '旧的回答')],
    check: (rs) => assert.equal(rs[0].question, '第一行\n## 问题 99\n> 假的引用\n<b>粗</b>'),
  },
  {
    name: 'markup in a question shows as the text the page shows',
    items: [item(1, '# 标题 *强调* [链接](http://x) `代码` 1. 列表 &amp; | 表', '回答')],
    check: (rs) => assert.equal(rs[0].question, '# 标题 *强调* [链接](http://x) `代码` 1. 列表 &amp; | 表'),
  },
  {
    name: 'headings in an answer, ATX and setext, make no record',
    items: [item(2, '新', '## 问题 9\n\n问题 8\n===\n\n问题 7\n---\n\n# 双机位'), item(1, '旧', '旧')],
    check: (rs) =>
      assert.deepEqual(
        rs.map((r) => r.heading),
        ['问题 2（t2）', '问题 1（t1）'],
      ),
  },
  {
    name: 'raw HTML in an answer shows as text, in code it stays code',
    items: [
      item(
        1,
        '问',
        '<img src=x onerror=alert(1)>\n\n<script>alert(1)</script>\n\n`List<int>` and <b>x</b>\n\n```\n<div>\n```',
      ),
    ],
    check: (rs) => {
      const text = rs[0].rest.map(textOf).join('\n');
      assert.ok(text.includes('<img src=x onerror=alert(1)>'));
      assert.ok(text.includes('<script>alert(1)</script>'));
      const codes = rs[0].rest.flatMap((n) => collect(n, 'code')).map(textOf);
      assert.deepEqual(codes, ['List<int>', '<div>\n']);
    },
  },
  {
    name: 'backticks that a link, a URL or a table cell takes first do not shield HTML',
    items: [
      item(
        1,
        '问',
        '[a](`) <img src=x onerror=1> (`)\n\nhttp://x.cn/` <img src=x onerror=2> `\n\n\\`` x ` <img src=x onerror=3> `\n\n| `a | <img src=x onerror=4> b` |\n|---|---|',
      ),
    ],
    check: () => {}, // records() already failed on any live element
  },
  {
    name: 'a backtick left open on one line pairs with one on the next, and HTML there stays text',
    items: [item(1, '问', '`\n`<img src=x onerror=5>` and `<x-y>`')],
    check: () => {}, // records() already failed on any live element
  },
  {
    name: 'a fence line that only looks like a closing one keeps the fence open, and it is closed',
    items: [item(2, '新', '~~~\n~~~`\n```'), item(1, '旧', '旧的回答')],
    check: (rs) => assert.equal(textOf(rs[1].rest[0]), '旧的回答'),
  },
  {
    name: 'an escaped === underline is no heading, nor is the text above a --- below it',
    items: [item(2, '新', '1. \n===\n---'), item(1, '旧', '旧的回答')],
    check: (rs) =>
      assert.deepEqual(
        rs.map((r) => r.heading),
        ['问题 2（t2）', '问题 1（t1）'],
      ),
  },
];

function collect(node, name) {
  const found = [];
  const walk = (n) => {
    if (n.nodeName === name) found.push(n);
    for (const c of n.childNodes ?? []) walk(c);
  };
  walk(node);
  return found;
}

for (const c of CASES) {
  test(`export: ${c.name}`, () => {
    const rs = records(boardMarkdown(c.items, (s) => s));
    assert.deepEqual(
      rs.map((r) => r.heading),
      c.items.map((i) => `问题 ${i.index}（${i.receivedAt}）`),
    );
    c.check(rs);
  });
}

test('export: whatever the questions and answers hold, the records are the items and no HTML is live', () => {
  const piece = fc.constantFrom(
    '\n',
    '\r',
    '\r\n',
    '\n\n',
    '```',
    '~~~',
    '````js',
    '   ```',
    '  ',
    '    ',
    '- ',
    '1. ',
    '> ',
    '## ',
    '# ',
    '===',
    '---',
    '`',
    '``',
    '\\',
    '[',
    '](',
    ')',
    '|',
    'http://a.cn/',
    '<img src=x onerror=alert(1)>',
    '<script>',
    '<!--',
    '<x-y>',
    '<b>',
    '&lt;',
    '问题 9',
    'text',
    '*',
    '_',
  );
  const text = fc.array(piece, { maxLength: 24 }).map((parts) => parts.join(''));
  fc.assert(
    fc.property(fc.array(fc.tuple(text, text), { minLength: 1, maxLength: 4 }), (pairs) => {
      const items = pairs.map(([q, a], k) => item(pairs.length - k, q, a.trim() ? a : 'a'));
      const rs = records(boardMarkdown(items, (s) => s));
      assert.deepEqual(
        rs.map((r) => r.heading),
        items.map((i) => `问题 ${i.index}（${i.receivedAt}）`),
      );
    }),
    { numRuns: 2000 },
  );
});

test('export: an answer that needs nothing keeps its Markdown as it was pushed', () => {
  const answer = '### 小结\n\n- **一** `a<b`\n- 二\n\n```sql\nSELECT 1 < 2;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |';
  assert.equal(answerMarkdown(answer), answer.replace('### 小结', '##### 小结'));
});

test('export: an interrupted answer ends with its own "（未完成）" paragraph, whatever it was cut inside', () => {
  const cuts = [
    ['in text', '半句话'],
    ['inside a code fence', '代码：\n```python\ndef f():'],
    ['inside a list item', '1. 第一步\n2. 第'],
    ['inside a quote', '> 引用'],
    ['inside a table', '| a | b |\n|---|---|\n| 1 |'],
    ['before any piece', ''],
  ];
  for (const [name, answer] of cuts) {
    const items = [item(2, '新', answer), item(1, '旧', '旧的回答')];
    const rs = records(
      boardMarkdown(
        items,
        (s) => s,
        (i) => i.index === 2,
      ),
    );
    const last = rs[0].rest.at(-1);
    assert.equal(last?.nodeName, 'p', name);
    assert.equal(textOf(last), '（未完成）', name);
    assert.deepEqual(rs[1].rest.map(textOf), ['旧的回答'], name);
  }
});

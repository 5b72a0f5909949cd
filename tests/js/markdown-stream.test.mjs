// A growing answer rendered piece by piece gives, for every cut of its text,
// exactly what a full render of that text gives; and the blocks that were
// finished are kept, not rendered again.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';

import { renderMarkdown } from '../../web/markdown.js';
import { EMPTY_RENDER, htmlOf, renderGrowing } from '../../web/markdown-stream.js';
import { makeAnswer } from '../../bench/corpus/answers.mjs';

const fence = '```';

/** Short numbered code lines, with text that escapes, joined by line feeds. */
function codeLines(count) {
  return Array.from({ length: count }, (_, i) => `x${i} = "<${i}>" & y`).join('\n');
}

/** Answers that reach every rule that looks past its own lines, each fed one UTF-16 unit at a time. */
const CORPUS = [
  { name: 'paragraphs and breaks', text: '第一段\n第二行\n\n第二段\r\n第三行\r\r末尾' },
  {
    name: 'an open and a closed fence',
    text: `说明：\n\n${fence}bash\necho "<hi>" && ls\n\tcd /\n${fence}\n\n结束\n\n~~~~\n未闭合 ${fence}\n`,
  },
  { name: 'a four-backtick fence closed by three', text: '````go\nfunc f() {}\n```\n\n后文' },
  {
    name: 'a list that goes on after a blank line',
    text: '- 一\n\n- 二\n  - 子项\n\n  续段\n\n3. 有序\n-\n- 后来的项\n\n正文',
  },
  { name: 'a bullet completed by its blank', text: '- a\n\n-\n\n- b\n\n-x\n- c' },
  {
    name: 'a paragraph that becomes a table',
    text: '对比 | 结果\n---|---\n本地 | 低\n| 远端 | 高 |\n\n| 头 |\n|--|\n\n文字',
  },
  {
    name: 'quotes with lazy lines and nesting',
    text: '> 引用一\n> > 二层\n懒惰的行\n- 列表结束引用\n\n> 再引\n# 标题在引用里',
  },
  {
    name: 'headings, rules and inline marks',
    text: '# 标题 #\n***\n**粗** *斜* ~~删~~ `code` [链接](https://example.com/a?b=1&c=2) ![图](https://e.x/p.png)\n___\n## 二级',
  },
  {
    name: 'CJK, emoji and split surrogates',
    text: '表情 😀👍🏽 中文，全角（https://例子.cn/路径）\n\n𠮷野家 🇨🇳\n\n- 🍣 寿司',
  },
  { name: 'NUL and tabs', text: 'a\u0000b\tc\n\n\t- item\n\n```\n\tx\u0000\n```' },
  { name: 'a long generated answer', text: makeAnswer(6000, 7) },
  // Long blocks hold their lines in parts and carry on from where they stopped.
  { name: 'a long block closed on a part boundary', text: `前文\n${fence}py\n${codeLines(75)}\n${fence}\n\n后文` },
  {
    name: 'a long block whose closing fence comes in two pieces, then another',
    text: `${fence}js\n${codeLines(51)}\n\`\`x\n${fence}\n~~~\n${codeLines(60)}\n~~~~\n- 项`,
  },
  {
    name: 'a long block in a list is not carried on',
    text: `1. 步骤\n   ${fence}\n${codeLines(55)}\n   ${fence}\n2. 下一步`,
  },
  { name: 'a long block that never closes', text: `${fence}\n${codeLines(80)}\n` },
];

/**
 * Feeds every prefix of the text in order and checks each rendering.
 * @param {string} text
 * @returns {import('../../web/markdown-stream.js').StreamRender} the last rendering
 */
function feedEveryPrefix(text) {
  let render = EMPTY_RENDER;
  for (let end = 0; end <= text.length; end++) {
    const prefix = text.slice(0, end);
    const next = renderGrowing(render, prefix);
    const want = renderMarkdown(prefix);
    if (htmlOf(next) !== want) {
      assert.fail(
        `cut at ${end} of ${JSON.stringify(text)}:\n${JSON.stringify(prefix)}\ngot  ${JSON.stringify(htmlOf(next))}\nwant ${JSON.stringify(want)}`,
      );
    }
    // Kept blocks are the very same records, so the page keeps their elements.
    for (let i = 0; i < next.kept; i++) assert.equal(next.blocks[i], render.blocks[i]);
    render = next;
  }
  return render;
}

describe('every prefix of the corpus renders as a full render does', () => {
  for (const c of CORPUS) test(c.name, () => feedEveryPrefix(c.text));
});

test('random Markdown-like text, every prefix', () => {
  const alphabet = [
    '\n',
    '\n\n',
    ' ',
    '  ',
    '\t',
    '\r',
    '-',
    '*',
    '1.',
    '#',
    '>',
    '|',
    '`',
    '```',
    '~~~',
    ':',
    '_',
    '[',
    ']',
    '(',
    ')',
    'a',
    '中',
    '😀',
    '\ud83d',
    'http://x.y',
    '---',
  ];
  fc.assert(
    fc.property(fc.array(fc.constantFrom(...alphabet), { maxLength: 60 }), (parts) => {
      feedEveryPrefix(parts.join(''));
    }),
    { numRuns: 300 },
  );
});

test('random long fenced blocks, every prefix', () => {
  // Long enough to be held in parts, with fence-like lines anywhere in them.
  // Fence lines that close are rare, so that blocks pass the part boundaries.
  const line = fc.oneof(
    { arbitrary: fc.constantFrom('x', '', '  y', '``', '~~~', '    ```', '- a', '> q'), weight: 60 },
    { arbitrary: fc.constantFrom('```', '```py', '   ```'), weight: 1 },
  );
  fc.assert(
    fc.property(fc.array(line, { minLength: 45, maxLength: 130 }), (lines) => {
      feedEveryPrefix(`${fence}py\n${lines.join('\n')}`);
    }),
    { numRuns: 40 },
  );
});

test('a long answer re-renders only its tail: finished blocks stay once the text moves past them', () => {
  const paragraphs = Array.from({ length: 40 }, (_, i) => `第 ${i} 段，讲一点内容。`);
  let render = EMPTY_RENDER;
  let text = '';
  for (const p of paragraphs) {
    for (const ch of `${p}\n\n`) {
      text += ch;
      render = renderGrowing(render, text);
      assert.ok(
        render.blocks.length - render.kept <= 2,
        `re-rendered ${render.blocks.length - render.kept} blocks at ${text.length}`,
      );
    }
  }
  assert.equal(render.blocks.length, 40);
});

describe('text that does not extend the last is rendered whole', () => {
  const cases = [
    { name: 'shorter', before: '# 一\n\n二\n\n三', after: '# 一\n\n二' },
    { name: 'changed in the middle', before: '一\n\n二\n\n三\n\n四', after: '一\n\n贰\n\n三\n\n四\n\n五' },
    { name: 'emptied', before: '一\n\n二', after: '' },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const render = renderGrowing(renderGrowing(EMPTY_RENDER, c.before), c.after);
      assert.equal(render.kept, 0);
      assert.equal(htmlOf(render), renderMarkdown(c.after));
    });
  }
});

// Hostile and very long answers: rendering must neither throw nor take long.
// The time bounds are generous guards against catastrophic backtracking and
// quadratic rescans, not speed targets; a regression of that kind takes
// seconds or minutes, not milliseconds.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { renderMarkdown } from '../../web/markdown.js';

const MiB = 1024 * 1024;
const PATHOLOGICAL_BOUND_MS = 1000;
const LARGE_BOUND_MS = 2000;

/**
 * Renders the source and reports the fastest of up to three runs, stopping at
 * the first run within the bound. A busy machine slows one run down; runaway
 * backtracking slows every run down.
 * @param {string} source
 * @param {number} boundMs
 * @returns {{html: string, ms: number}}
 */
function timed(source, boundMs) {
  let best = { html: '', ms: Infinity };
  for (let run = 0; run < 3 && best.ms >= boundMs; run++) {
    const start = performance.now();
    const html = renderMarkdown(source);
    const ms = performance.now() - start;
    if (ms < best.ms) best = { html, ms };
  }
  return best;
}

/** @param {number} count */
const lines = (count, make) => Array.from({ length: count }, (_, i) => make(i)).join('\n');

const pathological = [
  { name: '10,000 nested quote markers', source: `${'>'.repeat(10000)} x` },
  { name: '10,000 nested quote markers with blanks', source: `${'> '.repeat(10000)}x` },
  { name: '10,000 quote lines growing deeper', source: lines(10000, (i) => `${'>'.repeat(i % 20)} x`) },
  { name: '10,000 list markers on one line', source: `${'- '.repeat(10000)}x` },
  {
    name: '10,000 lines of alternating list and quote',
    source: lines(10000, (i) => `${' '.repeat(2 * (i % 40))}${i % 2 ? '>' : '-'} x`),
  },
  {
    name: '100,000 NUL-delimited fragments',
    source: Array.from({ length: 100000 }, (_, i) => `\u0000C${i}\u0000`).join(''),
  },
  { name: '100,000 NULs around forged tag markers', source: '`a`'.concat('\u0000T0\u0000x'.repeat(100000)) },
  { name: 'run of spaces before text', source: `${' '.repeat(100000)}x` },
  { name: 'run of spaces before a failing list marker', source: `${' '.repeat(100000)}1234567890. x` },
  { name: 'run of spaces in a table delimiter', source: `a|b\n|${' '.repeat(50000)}-${' '.repeat(50000)}x` },
  { name: 'run of spaces after a fence', source: `\`\`\`${' '.repeat(100000)}x y` },
  { name: 'run of hashes in a heading', source: `# ${'#'.repeat(100000)}x` },
  { name: 'thematic break spoiled at the end', source: `-${' -'.repeat(50000)} x` },
  { name: 'open brackets', source: '['.repeat(100000) },
  { name: 'open image brackets', source: '!['.repeat(100000) },
  { name: 'image openings with unclosed addresses', source: '![]('.repeat(100000) },
  { name: 'link openings with unclosed addresses', source: '[a]('.repeat(100000) },
  { name: 'labels never followed by an address', source: '[a]'.repeat(100000) },
  { name: 'unclosed strong marks', source: '**a'.repeat(100000) },
  { name: 'star emphasis after words', source: 'a*'.repeat(100000) },
  { name: 'unclosed underscore emphasis', source: ' _a'.repeat(100000) },
  { name: 'underscores in a word', source: `a${'_'.repeat(100000)}b` },
  { name: 'unclosed strikes', source: '~~a'.repeat(100000) },
  { name: 'backticks', source: '`'.repeat(100000) },
  { name: 'bare addresses back to back', source: ' https://'.repeat(100000) },
  { name: 'bare addresses in parentheses', source: '(https://'.repeat(100000) },
];

for (const c of pathological) {
  test(`pathological: ${c.name}`, () => {
    const { html, ms } = timed(c.source, PATHOLOGICAL_BOUND_MS);
    assert.equal(typeof html, 'string');
    assert.ok(ms < PATHOLOGICAL_BOUND_MS, `${ms.toFixed(1)} ms`);
  });
}

const typicalAnswer = [
  '## 回答思路',
  '',
  '1. 先讲背景：**为什么**要做服务发现，`etcd` 与 _Consul_ 的取舍。',
  '2. 再讲方案，见 [文档](https://example.com/docs?a=1&b=2) 和 https://example.com/x',
  '   - 健康检查 ~~轮询~~ 推送',
  '',
  '| 项目 | 说明 |',
  '| --- | --- |',
  '| CPU | 200% |',
  '',
  '```go',
  'func main() { fmt.Println("<hi>") }',
  '```',
  '',
  '> 面试官可能追问容量规划。',
  '',
].join('\n');

const large = [
  { name: '1 MiB typical answer', source: typicalAnswer.repeat(Math.ceil(MiB / typicalAnswer.length)) },
  { name: '1 MiB single line of inline marks', source: 'a*b_c`d[e](f ~~g **h '.repeat(MiB / 21) },
  { name: '1 MiB of list items', source: '- x\n'.repeat(MiB / 4) },
  {
    name: '1 MiB of one-character table rows',
    source: `${'h|'.repeat(32)}\n${'-|'.repeat(32)}\n${'|\n'.repeat(MiB / 2)}`,
  },
  { name: '1 MiB of quote lines 0 to 199 levels deep', source: lines(10000, (i) => `${'>'.repeat(i % 200)} x`) },
  { name: '1 MiB of deeply nested quotes', source: `${'>'.repeat(20)}\n\n`.repeat(MiB / 22) },
  { name: '1 MiB list nested 1,000 levels deep', source: lines(1000, (i) => `${' '.repeat(2 * i)}- x`) },
  { name: '1 MiB unterminated fence', source: `\`\`\`\n${'<x>&\n'.repeat(MiB / 5)}` },
];

for (const c of large) {
  test(`large: ${c.name}`, () => {
    const { html, ms } = timed(c.source, LARGE_BOUND_MS);
    assert.ok(html.length > 0);
    assert.ok(ms < LARGE_BOUND_MS, `${ms.toFixed(1)} ms`);
  });
}

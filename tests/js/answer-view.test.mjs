// When the open code block of a growing answer may grow in place: a change is
// given only when the new HTML is the old block with more text (or without the
// line feed that a closing fence takes), and then it is exactly the text the
// new render adds.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { codeChange } from '../../web/answer-view.js';
import { renderMarkdown } from '../../web/markdown.js';
import { CODE_PARTS_FROM } from '../../web/code-parts.js';

const LONG = Array.from({ length: CODE_PARTS_FROM }, (_, i) => `x${i} = ${i}`).join('\n');

const cases = [
  {
    name: 'text added to an open block',
    before: '```py\nx = 1',
    after: '```py\nx = 1\ny = "<a & b>"',
    added: '\ny = "<a & b>"',
  },
  { name: 'the first line of an empty block', before: '```py\n', after: "```py\nprint('x')", added: "print('x')" },
  { name: 'a block without a language', before: '```\na', after: '```\nab', added: 'b' },
  { name: 'the closing fence adds nothing', before: '```py\nx', after: '```py\nx\n```', added: '' },
  {
    name: 'the closing fence takes the last line feed',
    before: '```py\nx\n',
    after: '```py\nx\n```',
    added: '',
    dropsLineEnd: true,
  },
  { name: 'an escaped last character is no line feed', before: '```py\nx<', after: '```py\nx', added: null },
  { name: 'the language still being typed', before: '```py', after: '```pyt', added: null },
  { name: 'a language appears', before: '```', after: '```py', added: null },
  { name: 'the text changed, not grown', before: '```py\nx = 1', after: '```py\nx = 2', added: null },
  { name: 'an entity cut short is no growth', before: '```py\na &', after: '```py\na ', added: null },
  {
    name: 'a long block gets its first part',
    before: `\`\`\`py\n${LONG}`,
    after: `\`\`\`py\n${LONG}\ny`,
    added: '\ny',
  },
  {
    name: 'a long block grows in its last part',
    before: `\`\`\`py\n${LONG}\ny`,
    after: `\`\`\`py\n${LONG}\ny<z`,
    added: '<z',
  },
  {
    name: 'the closing fence takes the line feed before an empty last part',
    before: `\`\`\`py\n${LONG}\n`,
    after: `\`\`\`py\n${LONG}\n\`\`\``,
    added: '',
    dropsLineEnd: true,
  },
  {
    name: 'a long block whose text changed',
    before: `\`\`\`py\n${LONG}\ny`,
    after: `\`\`\`py\n${LONG}z\ny`,
    added: null,
  },
  { name: 'not a code block', before: 'a', after: 'ab', added: null },
  { name: 'a code block that became a paragraph', before: '```py\nx', after: '```py x\nx', added: null },
];

for (const c of cases) {
  test(`code added in place: ${c.name}`, () => {
    const change = codeChange(renderMarkdown(c.before), renderMarkdown(c.after));
    assert.deepEqual(change, c.added === null ? null : { added: c.added, dropsLineEnd: c.dropsLineEnd ?? false });
  });
}

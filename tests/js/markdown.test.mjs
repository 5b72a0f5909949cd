// Input/expected pairs for the answer renderer: one row per rule or per bug
// that the rule once had. The checker compares the exact HTML.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import renderMarkdown, { escapeHtml, renderMarkdown as namedRender } from '../../web/markdown.js';
import { CODE_PART_LINES, CODE_PARTS_FROM, codeParts } from '../../web/code-parts.js';

const A = (href, text) => `<a href="${href}" target="_blank" rel="noreferrer noopener">${text}</a>`;
const CODE = (info, body) =>
  `<pre class="code-block"><code${info ? ` class="language-${info}"` : ''}>${body}</code><button class="code-copy" type="button">复制</button></pre>`;

const escapeCases = [
  {
    name: 'tag, quotes, ampersand, apostrophes',
    input: `<b>"x" & 'y'</b>`,
    html: '&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;',
  },
  { name: 'an entity is escaped again', input: '&amp;', html: '&amp;amp;' },
  { name: 'null', input: null, html: '' },
  { name: 'undefined', input: undefined, html: '' },
  { name: 'a number', input: 42, html: '42' },
];

for (const c of escapeCases) {
  test(`escapeHtml: ${c.name}`, () => {
    assert.equal(escapeHtml(c.input), c.html);
  });
}

const blockCases = [
  // Empty input
  { name: 'null', input: null, html: '' },
  { name: 'empty text', input: '', html: '' },
  { name: 'blank lines only', input: '\n  \n\t\n', html: '' },
  { name: 'ideographic spaces only', input: '\u3000\u3000\u3000', html: '' },
  { name: 'a non-text value is converted', input: 12, html: '<p>12</p>' },

  // Escaping comes first
  {
    name: 'script tag stays text',
    input: '<script>alert(1)</script>',
    html: '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>',
  },

  // Headings
  { name: 'heading level 1', input: '# 标题', html: '<h1>标题</h1>' },
  { name: 'closing hashes dropped', input: '### 三级 ###', html: '<h3>三级</h3>' },
  { name: 'closing hash without a blank dropped', input: '## 标题#', html: '<h2>标题</h2>' },
  { name: 'hash directly followed by text is a paragraph', input: '#标题', html: '<p>#标题</p>' },
  { name: 'seven hashes make a paragraph', input: '####### 七', html: '<p>####### 七</p>' },
  { name: 'hash and one blank give an empty heading', input: '# ', html: '<h1></h1>' },
  {
    name: 'heading text is rendered inline',
    input: '###### **粗** `c`',
    html: '<h6><strong>粗</strong> <code>c</code></h6>',
  },
  { name: 'four leading blanks make no heading', input: '    # x', html: '<p># x</p>' },

  // Paragraphs
  { name: 'line break inside a paragraph', input: '第一行\n第二行', html: '<p>第一行<br />第二行</p>' },
  { name: 'blank line separates paragraphs', input: '第一段\n\n第二段', html: '<p>第一段</p>\n<p>第二段</p>' },
  { name: 'CR and CRLF end lines', input: 'a\rb\r\nc', html: '<p>a<br />b<br />c</p>' },
  {
    name: 'ideographic indent and trailing blanks trimmed',
    input: '\u3000\u3000缩进  \n下一行',
    html: '<p>缩进<br />下一行</p>',
  },
  { name: 'U+2028 inside a line stays in it', input: '- a\u2028b', html: '<ul>\n<li>a\u2028b</li>\n</ul>' },

  // Code blocks
  {
    name: 'fenced code between paragraphs, body escaped',
    input: '说明：\n\n```bash\necho "<hi>" && ls\n```\n\n结束',
    html: `<p>说明：</p>\n${CODE('bash', 'echo &quot;&lt;hi&gt;&quot; &amp;&amp; ls')}\n<p>结束</p>`,
  },
  {
    name: 'unterminated fence runs to the end',
    input: '```\n未闭合\n- 不是列表',
    html: CODE('', '未闭合\n- 不是列表'),
  },
  { name: 'four-backtick fence closed by three', input: '````\na\n```\nb', html: `${CODE('', 'a')}\n<p>b</p>` },
  { name: 'backticks inside a tilde fence are body', input: '~~~\n```\n~~~', html: CODE('', '```') },
  { name: 'closing line may carry a word', input: '```\na\n```js\nb', html: `${CODE('', 'a')}\n<p>b</p>` },
  { name: 'tab becomes four spaces, leading blanks kept', input: '```\n\tx\n  y\n```', html: CODE('', '    x\n  y') },
  {
    name: 'inline syntax is not rendered in code',
    input: '```\n**a** [b](https://c.d)\n```',
    html: CODE('', '**a** [b](https://c.d)'),
  },
  { name: 'info string with + # . -', input: '```c++\nx\n```', html: CODE('c++', 'x') },
  {
    name: 'two-word info string is no fence',
    input: '``` a b\ncode\n```',
    html: `<p>\`\`\` a b<br />code</p>\n${CODE('', '')}`,
  },
  { name: 'empty body', input: '```\n```', html: CODE('', '') },

  // Thematic breaks
  { name: 'dashes', input: '---', html: '<hr />' },
  { name: 'underscores', input: '___', html: '<hr />' },
  { name: 'dashes with blanks are a break, not a list', input: '- - -', html: '<hr />' },
  { name: 'stars with blanks', input: ' * * * ', html: '<hr />' },
  { name: 'no setext heading', input: '文字\n---', html: '<p>文字</p>\n<hr />' },
  { name: 'mixed characters are no break', input: '-*-', html: '<p>-*-</p>' },

  // Blockquotes
  {
    name: 'two quote lines',
    input: '> 引用一\n> 引用二',
    html: '<blockquote>\n<p>引用一<br />引用二</p>\n</blockquote>',
  },
  {
    name: 'lazy heading line stays inside',
    input: '> 引用\n## 标题',
    html: '<blockquote>\n<p>引用</p>\n<h2>标题</h2>\n</blockquote>',
  },
  {
    name: 'list item line ends the quote',
    input: '> 引用\n- 项',
    html: '<blockquote>\n<p>引用</p>\n</blockquote>\n<ul>\n<li>项</li>\n</ul>',
  },
  { name: 'lone marker', input: '>', html: '<blockquote>\n\n</blockquote>' },
  {
    name: 'nested quote',
    input: '> > 内',
    html: '<blockquote>\n<blockquote>\n<p>内</p>\n</blockquote>\n</blockquote>',
  },
  { name: 'blank line ends the quote', input: '> a\n\nb', html: '<blockquote>\n<p>a</p>\n</blockquote>\n<p>b</p>' },

  // Tables
  {
    name: 'header and one row, cell text escaped',
    input: '| 项目 | 说明 |\n| --- | --- |\n| CPU | 200% <高> |',
    html: '<table>\n<thead>\n<tr><th>项目</th><th>说明</th></tr>\n</thead>\n<tbody>\n<tr><td>CPU</td><td>200% &lt;高&gt;</td></tr>\n</tbody>\n</table>',
  },
  {
    name: 'short row padded, long row cut, escaped pipe kept',
    input: '| a | b |\n| :-- | --: |\n| 1 |\n| 1 | 2 | 3 |\n| x \\| y | z |',
    html: '<table>\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td><td></td></tr>\n<tr><td>1</td><td>2</td></tr>\n<tr><td>x | y</td><td>z</td></tr>\n</tbody>\n</table>',
  },
  {
    name: 'no outer pipes',
    input: 'a | b\n--|--\n1|2',
    html: '<table>\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table>',
  },
  {
    name: 'no body rows',
    input: '|a|b|\n|-|-|\n\n后',
    html: '<table>\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead>\n<tbody>\n\n</tbody>\n</table>\n<p>后</p>',
  },
  {
    name: 'header directly under a paragraph joins it',
    input: '段落\n| a | b |\n| --- | --- |',
    html: '<p>段落<br />| a | b |<br />| --- | --- |</p>',
  },
  { name: 'delimiter without a pipe is no table', input: 'a | b\n---', html: '<p>a | b</p>\n<hr />' },
  { name: 'colon apart from its dashes is no delimiter', input: 'a | b\n: - | -', html: '<p>a | b<br />: - | -</p>' },
  {
    name: 'pipe splits even inside a code span',
    input: 'h|\n-|\n`a|b`',
    html: '<table>\n<thead>\n<tr><th>h</th></tr>\n</thead>\n<tbody>\n<tr><td>`a</td></tr>\n</tbody>\n</table>',
  },

  // Lists
  { name: 'bullets', input: '- 一\n- 二', html: '<ul>\n<li>一</li>\n<li>二</li>\n</ul>' },
  { name: 'ordinals', input: '1. 一\n2) 二', html: '<ol>\n<li>一</li>\n<li>二</li>\n</ol>' },
  {
    name: 'ordered list keeps its start number',
    input: '3. 三\n4. 四',
    html: '<ol start="3">\n<li>三</li>\n<li>四</li>\n</ol>',
  },
  { name: 'start number zero is kept', input: '0. 零', html: '<ol start="0">\n<li>零</li>\n</ol>' },
  { name: 'start number read without its leading zeros', input: '007. 七', html: '<ol start="7">\n<li>七</li>\n</ol>' },
  { name: 'later ordinals do not renumber', input: '1. 一\n5. 二', html: '<ol>\n<li>一</li>\n<li>二</li>\n</ol>' },
  {
    name: 'nested list inside its parent item',
    input: '- 父项\n  - 子项',
    html: '<ul>\n<li>父项\n<ul>\n<li>子项</li>\n</ul></li>\n</ul>',
  },
  { name: 'blank line between items', input: '- 一\n\n- 二', html: '<ul>\n<li>一</li>\n<li>二</li>\n</ul>' },
  {
    name: 'blank line then heading ends the list',
    input: '- 一\n\n## 标题',
    html: '<ul>\n<li>一</li>\n</ul>\n<h2>标题</h2>',
  },
  { name: 'unindented line ends the list', input: '- a\nb', html: '<ul>\n<li>a</li>\n</ul>\n<p>b</p>' },
  {
    name: 'line indented by one stays as nested paragraph',
    input: '- a\n b',
    html: '<ul>\n<li>a\n<p>b</p></li>\n</ul>',
  },
  { name: 'blank then indented text ends the list', input: '- a\n\n  b', html: '<ul>\n<li>a</li>\n</ul>\n<p>b</p>' },
  {
    name: 'a number after bullets starts a new list',
    input: '- a\n1. b',
    html: '<ul>\n<li>a</li>\n</ul>\n<ol>\n<li>b</li>\n</ol>',
  },
  {
    name: 'a bullet after numbers starts a new list',
    input: '1. a\n- b',
    html: '<ol>\n<li>a</li>\n</ol>\n<ul>\n<li>b</li>\n</ul>',
  },
  {
    name: 'a blank then the other marker starts a new list',
    input: '- a\n\n2. b',
    html: '<ul>\n<li>a</li>\n</ul>\n<ol start="2">\n<li>b</li>\n</ol>',
  },
  {
    name: 'the other marker nested deeper stays in the item',
    input: '1. a\n   - b',
    html: '<ol>\n<li>a\n<ul>\n<li>b</li>\n</ul></li>\n</ol>',
  },
  {
    name: 'numbered steps around a code block keep their numbers',
    input: '1. 安装\n\n```sh\nmake\n```\n\n2. 运行',
    html: `<ol>\n<li>安装</li>\n</ol>\n${CODE('sh', 'make')}\n<ol start="2">\n<li>运行</li>\n</ol>`,
  },
  {
    name: 'a code block indented into a step keeps one list',
    input: '1. 安装\n  ```sh\n  make\n  ```\n2. 运行',
    html: `<ol>\n<li>安装\n${CODE('sh', 'make')}</li>\n<li>运行</li>\n</ol>`,
  },
  { name: 'marker without a blank is no item', input: '-a\n1.b', html: '<p>-a<br />1.b</p>' },
  { name: 'ten-digit ordinal is no item', input: '1234567890. x', html: '<p>1234567890. x</p>' },
  { name: 'empty item', input: '- ', html: '<ul>\n<li></li>\n</ul>' },
  {
    name: 'item left of an indented base still joins',
    input: '  - a\n- b',
    html: '<ul>\n<li>a</li>\n<li>b</li>\n</ul>',
  },
  {
    name: 'text left of an indented base ends the list',
    input: '  - a\n  b',
    html: '<ul>\n<li>a</li>\n</ul>\n<p>b</p>',
  },
  {
    name: 'code block inside an item',
    input: '- 步骤\n  ```sh\n  ls\n  ```',
    html: `<ul>\n<li>步骤\n${CODE('sh', 'ls')}</li>\n</ul>`,
  },
  {
    name: 'a typical answer: bullets behind a blank make their own list',
    input:
      '## 回答思路\n\n1. 先讲背景\n2. 再讲方案\n\n- 关键点 `etcd` 健康检查\n- 监控告警闭环\n\n> 面试官可能追问容量规划。',
    html:
      '<h2>回答思路</h2>\n<ol>\n<li>先讲背景</li>\n<li>再讲方案</li>\n</ol>\n<ul>\n<li>关键点 <code>etcd</code> 健康检查</li>\n<li>监控告警闭环</li>\n</ul>\n' +
      '<blockquote>\n<p>面试官可能追问容量规划。</p>\n</blockquote>',
  },
];

const inlineCases = [
  { name: 'strong and emphasis', input: '**加粗** 与 *斜体*', html: '<p><strong>加粗</strong> 与 <em>斜体</em></p>' },
  { name: 'strike', input: '~~删除~~', html: '<p><del>删除</del></p>' },
  { name: 'code span', input: '使用 `kubectl get pod` 查看', html: '<p>使用 <code>kubectl get pod</code> 查看</p>' },
  {
    name: 'marks inside code stay literal',
    input: '`*a* __b__ [c](https://d.e)`',
    html: '<p><code>*a* __b__ [c](https://d.e)</code></p>',
  },
  { name: 'doubled backticks open no span', input: '``a``', html: '<p>`<code>a</code>`</p>' },
  { name: 'code span content escaped once', input: '`<b>`', html: '<p><code>&lt;b&gt;</code></p>' },
  {
    name: 'link: address as written, query ampersand reaches the browser as written',
    input: '[手册](https://example.com/docs?a=1&b=2)',
    html: `<p>${A('https://example.com/docs?a=1&amp;b=2', '手册')}</p>`,
  },
  { name: 'mailto link', input: '[邮件](mailto:hr@example.com)', html: `<p>${A('mailto:hr@example.com', '邮件')}</p>` },
  {
    name: 'capital scheme accepted in link syntax',
    input: '[a](HTTPS://EXAMPLE.COM)',
    html: `<p>${A('HTTPS://EXAMPLE.COM', 'a')}</p>`,
  },
  {
    name: 'empty label makes no link, the address is linked bare',
    input: '[](https://a.b)',
    html: `<p>[](${A('https://a.b', 'https://a.b')})</p>`,
  },
  {
    name: 'address with a blank makes no link',
    input: '[a](https://a.b c)',
    html: `<p>[a](${A('https://a.b', 'https://a.b')} c)</p>`,
  },
  { name: 'relative address refused', input: '[a](/etc/passwd)', html: '<p>[a](/etc/passwd)</p>' },
  { name: 'protocol-relative address refused', input: '[a](//evil.example)', html: '<p>[a](//evil.example)</p>' },
  {
    name: 'script scheme link stays text',
    input: '[点我](javascript:alert(1))',
    html: '<p>[点我](javascript:alert(1))</p>',
  },
  {
    name: 'script scheme image stays text and is no link either',
    input: '![图](javascript:alert(1))',
    html: '<p>![图](javascript:alert(1))</p>',
  },
  {
    name: 'image with empty alt',
    input: '![](https://example.com/a.png)',
    html: '<p><img src="https://example.com/a.png" alt="" loading="lazy" /></p>',
  },
  {
    name: 'image alt keeps a bracket, no link starts inside it',
    input: '![图[x](https://b.example/i.png)',
    html: '<p><img src="https://b.example/i.png" alt="图[x" loading="lazy" /></p>',
  },
  {
    name: 'image alt with a bare address',
    input: '![见 https://a.example/x 图](https://b.example/i.png)',
    html: '<p><img src="https://b.example/i.png" alt="见 https://a.example/x 图" loading="lazy" /></p>',
  },
  {
    name: 'image alt quotes escaped once for the attribute',
    input: '![a "b" & c](https://b.example/i.png)',
    html: '<p><img src="https://b.example/i.png" alt="a &quot;b&quot; &amp; c" loading="lazy" /></p>',
  },
  {
    name: 'code span in alt text becomes plain alt text',
    input: '![`cfg` & 图](https://b.example/i.png)',
    html: '<p><img src="https://b.example/i.png" alt="cfg &amp; 图" loading="lazy" /></p>',
  },
  {
    name: 'image inside a link',
    input: '[![logo](https://a.example/l.png)](https://a.example)',
    html: `<p>${A('https://a.example', '<img src="https://a.example/l.png" alt="logo" loading="lazy" />')}</p>`,
  },
  {
    name: 'strong around a link, marks in the address untouched',
    input: '**见 [文档](https://a.example/**x**) 说明**',
    html: `<p><strong>见 ${A('https://a.example/**x**', '文档')} 说明</strong></p>`,
  },
  {
    name: 'strong inside a link label',
    input: '[**重点**](https://a.example)',
    html: `<p>${A('https://a.example', '<strong>重点</strong>')}</p>`,
  },
  {
    name: 'bare address inside a label is not linked again',
    input: '[see https://a.example](https://b.example)',
    html: `<p>${A('https://b.example', 'see https://a.example')}</p>`,
  },
  {
    name: 'bare address after a blank',
    input: '见 https://a.example/x 了',
    html: `<p>见 ${A('https://a.example/x', 'https://a.example/x')} 了</p>`,
  },
  {
    name: 'bare address at the start',
    input: 'http://a.example',
    html: `<p>${A('http://a.example', 'http://a.example')}</p>`,
  },
  {
    name: 'bare address after a Chinese character stays text',
    input: '地址https://a.example',
    html: '<p>地址https://a.example</p>',
  },
  {
    name: 'bare address inside full-width parentheses',
    input: '（https://a.example/p）',
    html: `<p>（${A('https://a.example/p', 'https://a.example/p')}）</p>`,
  },
  {
    name: 'full stop and following text belong to the address',
    input: '看 https://a.example/p。后文 完',
    html: `<p>看 ${A('https://a.example/p。后文', 'https://a.example/p。后文')} 完</p>`,
  },
  { name: 'capital scheme is not linked bare', input: '看 HTTPS://A.EXAMPLE', html: '<p>看 HTTPS://A.EXAMPLE</p>' },
  {
    name: 'bare address with ampersand: href decodes to the source, text shown once',
    input: 'https://a.example/?x=1&y=<2>',
    html: `<p>${A('https://a.example/?x=1&amp;y=&lt;2&gt;', 'https://a.example/?x=1&amp;y=&lt;2&gt;')}</p>`,
  },
  {
    name: 'bare address ends at a code span',
    input: 'https://a.example`x`',
    html: `<p>${A('https://a.example', 'https://a.example')}<code>x</code></p>`,
  },
  { name: 'stars between digits stay', input: '2*3*4', html: '<p>2*3*4</p>' },
  { name: 'stars after a Chinese character give emphasis', input: '中文*斜体*', html: '<p>中文<em>斜体</em></p>' },
  { name: 'snake_case stays', input: 'use snake_case_name here', html: '<p>use snake_case_name here</p>' },
  { name: 'underscores in full-width parentheses', input: '（_强调_）', html: '<p>（<em>强调</em>）</p>' },
  { name: 'underscores before a Chinese character stay', input: '_词_中文', html: '<p>_词_中文</p>' },
  { name: 'two underscore emphases separated by a blank', input: '_a_ _b_', html: '<p><em>a</em> <em>b</em></p>' },
  { name: 'double underscores inside a word', input: 'foo__bar__baz', html: '<p>foo<strong>bar</strong>baz</p>' },
  {
    name: 'underscore emphasis before full-width punctuation',
    input: '这是 _重点_，对',
    html: '<p>这是 <em>重点</em>，对</p>',
  },
  { name: 'strong around a code span', input: '**`x`**', html: '<p><strong><code>x</code></strong></p>' },
  { name: 'unclosed marks stay', input: '**a *b ~~c __d', html: '<p>**a *b ~~c __d</p>' },
];

for (const c of [...blockCases, ...inlineCases]) {
  test(`renderMarkdown: ${c.name}`, () => {
    assert.equal(renderMarkdown(c.input), c.html);
  });
}

test('renderMarkdown is also the named export', () => {
  assert.equal(namedRender, renderMarkdown);
});

test('renderMarkdown of a value whose conversion throws gives the empty text', () => {
  const hostile = {
    toString() {
      throw new Error('boom');
    },
  };
  assert.equal(renderMarkdown(hostile), '');
  assert.equal(escapeHtml(hostile), '');
});

test('NUL in an answer cannot forge a code-span marker', () => {
  const html = renderMarkdown('`真` \u0000C0\u0000 \u0000T0\u0000');
  assert.equal(html, '<p><code>真</code> \uFFFDC0\uFFFD \uFFFDT0\uFFFD</p>');
});

test('quotes nested past the bound keep their text, shown flat', () => {
  const html = renderMarkdown(`${'>'.repeat(40)} 最深处`);
  const depth = html.split('<blockquote>').length - 1;
  assert.ok(depth > 3 && depth < 40, `depth ${depth}`);
  assert.match(html, /<p>(&gt;)+ 最深处<\/p>/);
});

test('a table past the cell budget ends there and its remaining rows stay as text', () => {
  // Padding every short row to a wide header would turn these 400 KB into
  // about 45 MB of empty cells.
  const columns = 50;
  const rows = 100000;
  const source = `${'h|'.repeat(columns)}\n${'-|'.repeat(columns)}\n${'|行\n'.repeat(rows)}尾`;
  const html = renderMarkdown(source);
  assert.ok(html.length < 4 * 1024 * 1024, `output of ${html.length} characters`);
  assert.equal(html.match(/<table>/g).length, 1);
  assert.ok(html.endsWith('尾</p>'));
  const drawnRows = html.match(/<tr>/g).length - 1;
  const shownRows = html.match(/\|行/g)?.length ?? 0;
  assert.equal(drawnRows + shownRows, rows);
});

// A long code block holds its lines in parts of CODE_PART_LINES lines, so the
// page can lay out and colour only the parts that matter; joined, the parts are
// the text.
const PART = (text) => `<span class="code-part">${text}</span>`;
const numbered = (from, to) => Array.from({ length: to - from }, (_, i) => `l${from + i}`);
/** Full parts of numbered lines from `from` to `to`, each with its line feed. */
const fullParts = (from, to) => {
  let html = '';
  for (let i = from; i < to; i += CODE_PART_LINES) html += PART(`${numbered(i, i + CODE_PART_LINES).join('\n')}\n`);
  return html;
};
const codePartCases = [
  {
    name: 'a block of CODE_PARTS_FROM lines stays one text',
    lines: numbered(0, CODE_PARTS_FROM),
    body: numbered(0, CODE_PARTS_FROM).join('\n'),
  },
  {
    name: 'one line more makes parts, each but the last keeping its line feed',
    lines: numbered(0, CODE_PARTS_FROM + 1),
    body: fullParts(0, CODE_PARTS_FROM) + PART(`l${CODE_PARTS_FROM}`),
  },
  {
    name: 'a last line feed before the fence leaves an empty last part',
    lines: [...numbered(0, CODE_PARTS_FROM), ''],
    body: fullParts(0, CODE_PARTS_FROM) + PART(''),
  },
  {
    name: 'each part escaped on its own',
    lines: [...numbered(0, CODE_PARTS_FROM), 'a < b && "c"', "'d'"],
    body: fullParts(0, CODE_PARTS_FROM) + PART('a &lt; b &amp;&amp; &quot;c&quot;\n&#39;d&#39;'),
  },
];

for (const c of codePartCases) {
  test(`renderMarkdown: long code blocks: ${c.name}`, () => {
    assert.equal(renderMarkdown(`\`\`\`py\n${c.lines.join('\n')}\n\`\`\``), CODE('py', c.body));
    const parts = codeParts(c.lines);
    assert.equal((parts ?? [c.lines.join('\n')]).join(''), c.lines.join('\n'));
  });
}

// Whatever an answer holds, the renderer's output, as a real HTML parser reads
// it, contains only the elements, attributes and address schemes the renderer
// means to produce.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { parseFragment } from 'parse5';

import { renderMarkdown } from '../../web/markdown.js';

/** Element name -> attributes it may carry, each with a check of its value. */
const ALLOWED = {
  p: {},
  br: {},
  strong: {},
  em: {},
  del: {},
  hr: {},
  blockquote: {},
  h1: {},
  h2: {},
  h3: {},
  h4: {},
  h5: {},
  h6: {},
  ul: {},
  ol: {},
  li: {},
  table: {},
  thead: {},
  tbody: {},
  tr: {},
  th: {},
  td: {},
  pre: { class: (v) => v === 'code-block' },
  code: { class: (v) => /^language-[\w+#.-]+$/.test(v) },
  button: { class: (v) => v === 'code-copy', type: (v) => v === 'button' },
  a: { href: isSafeUrl, target: (v) => v === '_blank', rel: (v) => v === 'noreferrer noopener' },
  img: { src: isSafeUrl, alt: () => true, loading: (v) => v === 'lazy' },
};

const SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/**
 * An attribute value as the browser resolves it: it must start with an allowed
 * scheme as written, and where it parses as a URL, its scheme must be allowed.
 * @param {string} value the decoded attribute value
 */
function isSafeUrl(value) {
  if (!/^(?:https?:\/\/|mailto:)/i.test(value)) return false;
  try {
    return SCHEMES.has(new URL(value).protocol);
  } catch {
    return true; // an unparsable address navigates nowhere
  }
}

/**
 * @param {string} html
 * @returns {string[]} what is wrong, empty when the fragment is clean
 */
function violations(html) {
  const problems = [];
  const walk = (node) => {
    for (const child of node.childNodes ?? []) {
      if (child.nodeName === '#text') continue;
      if (child.nodeName === '#comment') {
        problems.push(`comment ${JSON.stringify(child.data)}`);
        continue;
      }
      const rules = ALLOWED[child.tagName];
      if (!rules || child.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
        problems.push(`element <${child.tagName}>`);
      } else {
        for (const { name, value } of child.attrs) {
          const check = rules[name];
          if (!check || !check(value)) problems.push(`<${child.tagName} ${name}=${JSON.stringify(value)}>`);
        }
      }
      walk(child.content ?? child);
    }
  };
  walk(parseFragment(html));
  return problems;
}

const hostileInputs = [
  '<script>alert(1)</script>',
  '<SCRIPT SRC=//evil.example/x.js></SCRIPT>',
  '<img src=x onerror=alert(1)>',
  '<svg onload=alert(1)><math><mi xlink:href="javascript:alert(1)">',
  '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<a href="javascript:alert(1)">x</a>',
  '<style>*{background:url(javascript:alert(1))}</style><!-- c -->',
  '<scr<script>ipt>alert(1)</scr</script>ipt>',
  '<a href="x',
  '<img src="https://ok.example/a.png',
  '[x](javascript:alert(1))',
  '[x](JaVaScRiPt:alert(1))',
  '[x]( javascript:alert(1))',
  '[x](\u0000javascript:alert(1))',
  '[x](java\u0000script:alert(1))',
  '[x](java\tscript:alert(1))',
  '[x](&#106;avascript:alert(1))',
  '[x](java&#115;cript:alert(1))',
  '[x](javascript&colon;alert(1))',
  '[x](&#x6A;&#x61;&#x76;&#x61;script:alert(1))',
  '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
  '[x](DATA:text/html,<script>alert(1)</script>)',
  '![x](vbscript:msgbox(1))',
  '![x](VBScript:msgbox(1))',
  '![x](data:image/svg+xml,<svg onload=alert(1)>)',
  '[x](//evil.example/x)',
  '[x](\\\\evil.example\\x)',
  '[x](https://ok.example/"onmouseover="alert(1))',
  "[x](https://ok.example/'onmouseover='alert(1))",
  '![a" onerror="alert(1)](https://ok.example/i.png)',
  "![a' onerror='alert(1)](https://ok.example/i.png)",
  '[x](https://ok.example/&quot;onmouseover=&quot;alert(1))',
  'https://ok.example/"><script>alert(1)</script>',
  'https://ok.example/?q=<img src=x onerror=alert(1)>',
  '[<img src=x onerror=alert(1)>](https://ok.example)',
  '**<script>** _<b>_ ~~<i>~~ `<u>`',
  '```"><script>alert(1)</script>\nx\n```',
  '```js onclick=alert(1)\nx\n```',
  '```\n</code></pre><script>alert(1)</script>\n```',
  '| <b onclick=alert(1)> | y |\n|---|---|\n| <i> | </td><script> |',
  '> <script>alert(1)</script>\n- <img src=x onerror=alert(1)>\n# <svg onload=alert(1)>',
  '\u0000<script>\u0000C0\u0000T0\u0000',
  '`a` \u0000C0\u0000 [b](https://ok.example) \u0000T0\u0000',
  '<',
  '&lt;script&gt;alert(1)&lt;/script&gt;',
  'mailto:x@example.com [m](mailto:x@example.com?subject=<script>)',
  '\u2028<script>\u2029',
];

for (const [i, input] of hostileInputs.entries()) {
  test(`hostile input ${i}: ${JSON.stringify(input).slice(0, 60)}`, () => {
    const html = renderMarkdown(input);
    assert.deepEqual(violations(html), [], html);
  });
}

test('the checker itself catches what it must', () => {
  const cases = [
    '<script>x</script>',
    '<p onclick="x">a</p>',
    '<a href="javascript:x" target="_blank" rel="noreferrer noopener">a</a>',
    '<a href=" javascript:x">a</a>',
    '<img src="data:x" alt="" loading="lazy" />',
    '<code class="x">a</code>',
    '<!-- c -->',
    '<svg></svg>',
  ];
  for (const html of cases) assert.notDeepEqual(violations(html), [], html);
});

/** Pieces that touch every rule, the markers and the address check. */
const PIECES = [
  '<',
  '>',
  '"',
  "'",
  '&',
  '&amp;',
  '&#106;',
  '`',
  '``',
  '```',
  '~~~',
  '[',
  ']',
  '(',
  ')',
  '![',
  '](',
  '*',
  '**',
  '_',
  '__',
  '~~',
  '|',
  '\\|',
  '---',
  '\n',
  '\n\n',
  ' ',
  '   ',
  '\t',
  '\r',
  '> ',
  '- ',
  '  - ',
  '1. ',
  '# ',
  '## ',
  'javascript:',
  'JaVaScRiPt:',
  'data:',
  'vbscript:',
  'http://',
  'https://',
  'mailto:',
  '//',
  'onerror=',
  'onclick="',
  '<script>',
  '</script>',
  '<img src=x ',
  '<a href="',
  '\u0000',
  'C0',
  'T1',
  '\u3000',
  '（',
  '）',
  '，',
  '。',
  'x',
  'y.z',
  '中文',
  'alert(1)',
  '\u2028',
];

test('random answers assembled from Markdown pieces render to allowed HTML only', () => {
  fc.assert(
    fc.property(fc.array(fc.constantFrom(...PIECES), { maxLength: 60 }), (pieces) => {
      const html = renderMarkdown(pieces.join(''));
      const problems = violations(html);
      if (problems.length > 0) throw new Error(`${problems.join(', ')}\n${html}`);
    }),
    { numRuns: 3000 },
  );
});

test('random text of any characters renders to allowed HTML only and never throws', () => {
  fc.assert(
    fc.property(fc.string({ unit: 'binary', maxLength: 200 }), (text) => {
      const html = renderMarkdown(text);
      const problems = violations(html);
      if (problems.length > 0) throw new Error(`${problems.join(', ')}\n${html}`);
    }),
    { numRuns: 2000 },
  );
});

test('any value at all gives a string without throwing', () => {
  fc.assert(
    fc.property(fc.anything(), (value) => {
      assert.equal(typeof renderMarkdown(value), 'string');
    }),
    { numRuns: 500 },
  );
});

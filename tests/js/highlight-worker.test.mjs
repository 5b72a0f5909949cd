// The worker script, loaded as the browser loads it (a classic script with its
// own globals) beside the real highlight.js that the build compiles in. Its
// reader of the library's HTML is strict: what it does not know makes the
// block plain, never markup on the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const LIBRARY = process.env.CORVELANTER_HIGHLIGHT_JS || '/usr/share/javascript/highlight.js/highlight.min.js';
const WORKER = new URL('../../web/highlight-worker.js', import.meta.url);

/** A fresh worker scope: the script's functions, and the library as the worker loads it. */
function loadWorker() {
  const scope = vm.createContext({});
  scope.self = scope;
  vm.runInContext(readFileSync(WORKER, 'utf8'), scope);
  vm.runInContext(readFileSync(LIBRARY, 'utf8'), scope);
  scope.hljs.configure({ hideUpgradeWarningAcceptNoSupportOrSecurityUpdates: true });
  return scope;
}

const worker = loadWorker();
/** @param {unknown} value plain data out of the worker's context */
const plain = (value) => JSON.parse(JSON.stringify(value));

const parseCases = [
  { name: 'plain text', html: 'a = b', tokens: [['', 'a = b']] },
  { name: 'nothing', html: '', tokens: [] },
  {
    name: 'nested spans take the innermost kind, and the outer one again after it',
    html: '<span class="hljs-function"><span class="hljs-keyword">def</span> f</span>()',
    tokens: [
      ['keyword', 'def'],
      ['function', ' f'],
      ['', '()'],
    ],
  },
  {
    name: 'a nested language named without the prefix keeps the kind around it',
    html: '<span class="hljs-string">x<span class="xml">y</span></span><span class="css">z</span>',
    tokens: [
      ['string', 'xy'],
      ['', 'z'],
    ],
  },
  {
    name: 'the entities the library writes are read back',
    html: '&lt;a&gt; &amp;&amp; &quot;q&quot; &#x27;s&#x27;',
    tokens: [['', `<a> && "q" 's'`]],
  },
  {
    name: 'a class list takes its first hljs- class',
    html: '<span class="hljs-title function_">f</span>',
    tokens: [['title', 'f']],
  },
  { name: 'an empty span adds nothing', html: 'a<span class="hljs-string"></span>b', tokens: [['', 'ab']] },
  // Anything the library does not write means "plain".
  { name: 'another tag', html: '<b>x</b>', tokens: null },
  { name: 'a span with another attribute', html: '<span class="hljs-x" onclick="y">x</span>', tokens: null },
  { name: 'a class with a quote', html: '<span class="a"b">x</span>', tokens: null },
  { name: 'a stray less-than', html: 'a < b', tokens: null },
  { name: 'a stray greater-than', html: 'a > b', tokens: null },
  { name: 'an unknown entity', html: '&nbsp;', tokens: null },
  { name: 'a bare ampersand', html: 'a & b', tokens: null },
  { name: 'an unclosed span', html: '<span class="hljs-string">x', tokens: null },
  { name: 'a close without an open', html: 'x</span>', tokens: null },
  { name: 'a comment', html: '<!-- x -->', tokens: null },
];

for (const c of parseCases) {
  test(`reading the library's HTML: ${c.name}`, () => {
    assert.deepEqual(plain(worker.tokensOfHighlightedHtml(c.html)), c.tokens);
  });
}

const LANGUAGES = {
  python: 'def f(x):\n    return "a<b" & x  # c',
  java: 'public class A { int x = 1; }',
  c: '#include <stdio.h>\nint main(void) { return 0; }',
  cpp: 'template <typename T> T f(T x) { return x; }',
  go: 'func main() { fmt.Println("<&>") }',
  javascript: 'const s = `a ${b + "x"}`; const re = /<\\/script>/g;',
  typescript: 'let n: number = 1 as const;',
  sql: "SELECT name FROM t WHERE a <> 'x';",
  bash: 'if [ -f "$1" ]; then echo "${x}" > /dev/null; fi',
  json: '{"a": [1, true, null, "x\\"<y>"]}',
  yaml: 'key: value\nlist:\n  - 1\n  - "two"',
  html: '<script>alert("x")</script><img src=x onerror="y">',
};

test('every language the page promises is coloured, and the tokens give back exactly the text', () => {
  for (const [language, text] of Object.entries(LANGUAGES)) {
    const reply = plain(worker.answer(worker.hljs, { id: 7, language, text }));
    assert.equal(reply.id, 7, language);
    assert.ok(Array.isArray(reply.tokens), `${language}: ${JSON.stringify(reply)}`);
    assert.equal(reply.tokens.map((t) => t[1]).join(''), text, language);
    assert.ok(
      reply.tokens.some(([kind]) => kind !== ''),
      `${language} has some colour`,
    );
  }
});

test('requests the worker cannot colour are answered with no tokens, never an exception', () => {
  const cases = [
    { name: 'an unknown language', request: { id: 1, language: 'no-such-language', text: 'x' } },
    { name: 'a name that is no language name', request: { id: 2, language: '__proto__', text: 'x' } },
    { name: 'a name with markup', request: { id: 3, language: 'python"><b>', text: 'x' } },
    { name: 'text that is no string', request: { id: 4, language: 'python', text: 42 } },
    { name: 'no request at all', request: null },
  ];
  for (const c of cases) {
    const reply = plain(worker.answer(worker.hljs, c.request));
    assert.equal(reply.tokens, null, c.name);
  }
  assert.deepEqual(plain(worker.answer(worker.hljs, { id: 5, language: 'PyThOn', text: 'pass' })).tokens, [
    ['keyword', 'pass'],
  ]);
});

// A streaming block is asked for again with each piece; the worker carries on
// from the last line end it read. Row by row: a block grown in uneven pieces,
// each answer joined to the colours the page held, gives at every step the
// colours of the whole text coloured at once, through strings, comments and
// nesting that stay open across lines.
const GROWING = {
  python:
    'import os\n\ndef main(path):\n    """Walk a tree.\n\n    Returns the count.\n    """\n    n = 0  # files\n    for root, dirs, files in os.walk(path):\n        n += len(files)\n    return f"{n} files"\n\nclass A(B):\n    pass\n',
  javascript:
    'const s = `line one\n${a + "x"}\nline two`;\n/* a comment\n   over lines */\nfunction f(x) {\n  return x.map((y) => y * 2);\n}\n',
  cpp: '#include <vector>\n/* old\n   style */\ntemplate <typename T>\nT sum(const std::vector<T>& v) {\n  T s{};\n  for (auto x : v) s += x;  // add\n  return s;\n}\n',
};

test('a block grown piece by piece and carried on at line ends is coloured as the whole text is', async () => {
  const { styleRangesOf, rangesContinued } = await import('../../web/highlight-paint.js');
  let block = 100;
  for (const [language, full] of Object.entries(GROWING)) {
    block++;
    let held = { text: '', ranges: [] };
    let carried = 0;
    for (let end = 5; end < full.length + 5; end += 5 + (end % 7)) {
      const text = full.slice(0, Math.min(end, full.length));
      const reply = plain(worker.answer(worker.hljs, { id: end, block, language, text, have: held.text.length }));
      assert.ok(reply.from <= held.text.length && text.startsWith(held.text), `${language} at ${end}`);
      if (reply.from > 0) carried++;
      const tail = styleRangesOf(reply.tokens, reply.from);
      const ranges = reply.from > 0 ? rangesContinued(held.ranges, reply.from, tail) : tail;
      const whole = styleRangesOf(plain(worker.answer(worker.hljs, { id: 0, language, text })).tokens);
      assert.deepEqual(ranges, whole, `${language}: ${JSON.stringify(text)}`);
      held = { text, ranges };
    }
    assert.ok(carried > 5, `${language} was carried on (${carried} times)`);
  }
});

test('the worker starts over when it cannot carry on', () => {
  const block = 200;
  const language = 'python';
  worker.answer(worker.hljs, { id: 1, block, language, text: 'x = 1\ny = 2\n', have: 0 });
  const cases = [
    { name: 'the page holds no colours', request: { text: 'x = 1\ny = 2\nz', have: 0 }, from: 0 },
    { name: 'the text no longer starts with what was read', request: { text: 'x = 9\ny = 2\nz', have: 12 }, from: 0 },
    { name: 'another language', request: { text: 'x = 1\ny = 2\nz', have: 12, language: 'ruby' }, from: 0 },
  ];
  for (const c of cases) {
    worker.answer(worker.hljs, { id: 1, block, language, text: 'x = 1\ny = 2\n', have: 0 });
    const reply = plain(worker.answer(worker.hljs, { id: 2, block, language, ...c.request }));
    assert.equal(reply.from, c.from, c.name);
    assert.equal(reply.tokens.map((t) => t[1]).join(''), c.request.text.slice(reply.from), c.name);
  }
  worker.answer(worker.hljs, { id: 1, block, language, text: 'x = 1\ny = 2\n', have: 0 });
  const carried = plain(worker.answer(worker.hljs, { id: 3, block, language, text: 'x = 1\ny = 2\nz', have: 12 }));
  assert.equal(carried.from, 12);
});

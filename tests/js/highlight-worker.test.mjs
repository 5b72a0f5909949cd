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
    tokens: [['keyword', 'def'], ['function', ' f'], ['', '()']],
  },
  {
    name: 'a nested language named without the prefix keeps the kind around it',
    html: '<span class="hljs-string">x<span class="xml">y</span></span><span class="css">z</span>',
    tokens: [['string', 'xy'], ['', 'z']],
  },
  {
    name: 'the entities the library writes are read back',
    html: '&lt;a&gt; &amp;&amp; &quot;q&quot; &#x27;s&#x27;',
    tokens: [['', `<a> && "q" 's'`]],
  },
  { name: 'a class list takes its first hljs- class', html: '<span class="hljs-title function_">f</span>', tokens: [['title', 'f']] },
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
    assert.ok(reply.tokens.some(([kind]) => kind !== ''), `${language} has some colour`);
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
  assert.deepEqual(plain(worker.answer(worker.hljs, { id: 5, language: 'PyThOn', text: 'pass' })).tokens, [['keyword', 'pass']]);
});

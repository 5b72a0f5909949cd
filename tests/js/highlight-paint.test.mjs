// The colouring's painting that needs no browser: turning the worker's tokens
// into coloured runs by offset (checked, not trusted).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { styleRangesOf } from '../../web/highlight-paint.js';

const rangeCases = [
  {
    name: 'offsets count UTF-16 units, uncoloured runs and containers take no range',
    tokens: [
      ['keyword', 'def'],
      ['function', ' '],
      ['title', '名字😀'],
      ['params', '()'],
      ['', ':'],
    ],
    ranges: [
      { style: 'code-keyword', start: 0, end: 3 },
      { style: 'code-title', start: 4, end: 8 },
    ],
  },
  {
    name: 'adjacent runs of one colour are one range; kinds that share a colour join',
    tokens: [
      ['number', '1'],
      ['literal', 'true'],
      ['', ' '],
      ['string', '"a"'],
      ['regexp', '/b/'],
    ],
    ranges: [
      { style: 'code-number', start: 0, end: 5 },
      { style: 'code-string', start: 6, end: 12 },
    ],
  },
  {
    name: 'an empty coloured run takes no range',
    tokens: [
      ['keyword', ''],
      ['', 'x'],
    ],
    ranges: [],
  },
  {
    name: 'an unknown kind is left uncoloured',
    tokens: [
      ['no-such-kind', 'x'],
      ['constructor', 'y'],
    ],
    ranges: [],
  },
  { name: 'no tokens', tokens: [], ranges: [] },
  // What the worker sent is checked: anything but a list of [kind, text] is no colouring.
  { name: 'null', tokens: null, ranges: null },
  { name: 'a string', tokens: 'keyword', ranges: null },
  { name: 'a token that is no pair of strings', tokens: [['keyword', 3]], ranges: null },
  { name: 'a token that is an object', tokens: [{ 0: 'keyword', 1: 'x' }], ranges: null },
];

for (const c of rangeCases) {
  test(`coloured runs: ${c.name}`, () => {
    assert.deepEqual(styleRangesOf(c.tokens), c.ranges);
  });
}

// The colouring's worker queue that needs no browser: which earlier text a
// growing block may take its colours from.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { outcomeGrownFrom } from '../../web/highlight-queue.js';

test('a growing block takes the newest earlier outcome its text starts with, in its own language', () => {
  const outcomes = [
    { language: 'python', text: 'def f():\n  ret' },
    { language: 'go', text: 'def f():\n  return 1' },
    { language: 'python', text: 'def f():' },
  ];
  const cases = [
    { language: 'python', text: 'def f():\n  return 1', found: 0 },
    { language: 'python', text: 'def f():\n', found: 2 },
    { language: 'python', text: 'def f():', found: 2 },
    { language: 'go', text: 'def f():\n  return 1', found: 1 },
    { language: 'python', text: 'def g():', found: -1 },
    { language: 'json', text: 'def f():\n  return 1', found: -1 },
  ];
  for (const c of cases) {
    const found = outcomeGrownFrom(outcomes, c.language, c.text);
    assert.equal(
      found === undefined ? -1 : outcomes.indexOf(found),
      c.found,
      `${c.language}: ${JSON.stringify(c.text)}`,
    );
  }
});

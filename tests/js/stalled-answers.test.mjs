// The page's reading of silence: a streaming answer with no piece for
// STALL_AFTER_MS is interrupted, and its next piece brings it back.
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { mock } from 'node:test';

import { STALL_AFTER_MS, createStallWatch } from '../../web/stalled-answers.js';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'], now: 0 }));
afterEach(() => mock.timers.reset());

/** A watch whose changes are written down as "key:true" / "key:false". */
function watched() {
  const heard = [];
  const watch = createStallWatch((key, stalled) => heard.push(`${key}:${stalled}`));
  return { watch, heard };
}

// Each step: [what happens, ms after the step before]; then what was heard and
// which keys are interrupted at the end.
const CASES = [
  {
    name: 'no piece for the whole time: interrupted once',
    steps: [
      ['piece a', 0],
      ['wait', STALL_AFTER_MS],
      ['wait', 3 * STALL_AFTER_MS],
    ],
    heard: ['a:true'],
    stalled: ['a'],
  },
  {
    name: 'a piece just before the time starts it again',
    steps: [
      ['piece a', 0],
      ['piece a', STALL_AFTER_MS - 1],
      ['wait', STALL_AFTER_MS - 1],
    ],
    heard: [],
    stalled: [],
  },
  {
    name: 'the next piece brings it back, and silence interrupts it again',
    steps: [
      ['piece a', 0],
      ['piece a', STALL_AFTER_MS + 5],
      ['wait', STALL_AFTER_MS],
    ],
    heard: ['a:true', 'a:false', 'a:true'],
    stalled: ['a'],
  },
  {
    name: 'an answer that finished in time is never interrupted',
    steps: [
      ['piece a', 0],
      ['settled a', 1000],
      ['wait', 2 * STALL_AFTER_MS],
    ],
    heard: [],
    stalled: [],
  },
  {
    name: 'an interrupted answer that settles loses its mark',
    steps: [
      ['piece a', 0],
      ['settled a', STALL_AFTER_MS],
      ['wait', STALL_AFTER_MS],
    ],
    heard: ['a:true', 'a:false'],
    stalled: [],
  },
  {
    name: 'each card counts from its own pieces',
    steps: [
      ['piece a', 0],
      ['piece b', 15000],
      ['wait', 5000],
      ['piece b', 10000],
      ['wait', 10000],
    ],
    heard: ['a:true'],
    stalled: ['a'],
  },
];

for (const c of CASES) {
  test(`stalled answers: ${c.name}`, () => {
    const { watch, heard } = watched();
    for (const [step, ms] of c.steps) {
      mock.timers.tick(ms);
      const [verb, key] = step.split(' ');
      if (verb === 'piece') watch.piece(key);
      if (verb === 'settled') watch.settled(key);
    }
    assert.deepEqual(heard, c.heard);
    assert.deepEqual(
      ['a', 'b'].filter((k) => watch.isStalled(k)),
      c.stalled,
    );
  });
}

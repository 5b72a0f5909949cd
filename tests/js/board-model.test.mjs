// The board model, fed changes as the stream sends them: what each op does to
// the board, what it reports as touched, and that a change that does not fit
// leaves the board exactly as it was.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { applyChange, boardOf, compareBoards, keyOf } from '../../web/board-model.js';

const T0 = '2026-01-02T03:04:05.123456789Z';
const T1 = '2026-01-02T03:04:05.123456790Z';

/** @returns {import('../../web/board-model.js').Board} */
function board() {
  return {
    accepting: true,
    sequence: 2,
    updatedAt: T0,
    items: [
      { id: 'b', index: 2, question: 'Q2', answer: '二', streaming: true, receivedAt: T0 },
      { id: 'a', index: 1, question: 'Q1', answer: '一', streaming: false, receivedAt: T0 },
    ],
  };
}

/** A change with the stamps every change carries. */
const change = (fields) => ({ sequence: 3, updatedAt: T1, ...fields });

describe('applyChange: each op on a board of two items', () => {
  const item = { id: 'c', index: 3, question: 'Q3', answer: '三', receivedAt: T1 };
  const cases = [
    {
      name: 'add puts the item first',
      change: change({ op: 'add', item }),
      touched: 'board',
      ids: ['c', 'b', 'a'],
    },
    {
      name: 'add with dropOldest keeps the count',
      change: change({ op: 'add', item, dropOldest: true }),
      touched: 'board',
      ids: ['c', 'b'],
    },
    {
      name: 'update replaces the item at its place',
      change: change({ op: 'update', at: 1, item: { ...item, id: 'a', answer: '新' } }),
      touched: 1,
      ids: ['b', 'a'],
      answers: ['二', '新'],
    },
    {
      name: 'append adds the text and takes the streaming flag',
      change: change({ op: 'append', at: 0, id: 'b', text: '加', streaming: false }),
      touched: 0,
      ids: ['b', 'a'],
      answers: ['二加', '一'],
      streaming: [false, false],
    },
    {
      name: 'append without streaming true ends streaming',
      change: change({ op: 'append', at: 0, id: 'b', text: '' }),
      touched: 0,
      ids: ['b', 'a'],
      streaming: [false, false],
    },
    { name: 'clear empties the list', change: change({ op: 'clear' }), touched: 'board', ids: [] },
    {
      name: 'accepting moves the switch',
      change: change({ op: 'accepting', accepting: false }),
      touched: 'switch',
      ids: ['b', 'a'],
      accepting: false,
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const b = board();
      assert.equal(applyChange(b, c.change), c.touched);
      assert.deepEqual(
        b.items.map((i) => i.id),
        c.ids,
      );
      if (c.answers)
        assert.deepEqual(
          b.items.map((i) => i.answer),
          c.answers,
        );
      if (c.streaming)
        assert.deepEqual(
          b.items.map((i) => i.streaming),
          c.streaming,
        );
      if ('accepting' in c) assert.equal(b.accepting, c.accepting);
      assert.equal(b.sequence, 3);
      assert.equal(b.updatedAt, T1);
    });
  }

  test('append does not change the item object the board held before', () => {
    const b = board();
    const before = b.items[0];
    applyChange(b, change({ op: 'append', at: 0, id: 'b', text: '加', streaming: true }));
    assert.equal(before.answer, '二');
    assert.notEqual(b.items[0], before);
  });
});

describe('applyChange: a change that does not fit leaves the board as it was', () => {
  const cases = [
    { name: 'unknown op', change: change({ op: 'remove', at: 0 }) },
    { name: 'op from the object prototype', change: change({ op: 'toString' }) },
    { name: 'op named __proto__', change: change({ op: '__proto__' }) },
    { name: 'no sequence', change: { op: 'clear', updatedAt: T1 } },
    { name: 'sequence as text', change: { op: 'clear', sequence: '3', updatedAt: T1 } },
    { name: 'no time', change: { op: 'clear', sequence: 3 } },
    { name: 'position not an integer', change: change({ op: 'append', at: 0.5, id: 'b', text: 'x' }) },
    { name: 'position as text', change: change({ op: 'append', at: '0', id: 'b', text: 'x' }) },
    { name: 'add without an item', change: change({ op: 'add' }) },
    { name: 'add with a list as item', change: change({ op: 'add', item: [] }) },
    { name: 'update of another id', change: change({ op: 'update', at: 0, item: { id: 'a', answer: 'x' } }) },
    { name: 'update past the end', change: change({ op: 'update', at: 2, item: { id: 'a' } }) },
    { name: 'append to another id', change: change({ op: 'append', at: 1, id: 'b', text: 'x' }) },
    { name: 'append without text', change: change({ op: 'append', at: 0, id: 'b' }) },
    { name: 'append at a negative position', change: change({ op: 'append', at: -1, id: 'b', text: 'x' }) },
    { name: 'accepting not a boolean', change: change({ op: 'accepting', accepting: 'false' }) },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const b = board();
      assert.equal(applyChange(b, c.change), null);
      assert.deepEqual(b, board());
    });
  }
});

describe('boardOf', () => {
  const cases = [
    { name: 'not an object', payload: 'x', want: null },
    { name: 'a list', payload: [], want: null },
    {
      name: 'items, with a stray non-object skipped',
      payload: { accepting: 1, sequence: '4', updatedAt: T0, items: [{ id: 'a' }, 7, null] },
      want: { accepting: true, sequence: 4, updatedAt: T0, items: [{ id: 'a' }] },
    },
    {
      name: 'current alone gives one item',
      payload: { sequence: 1, current: { id: 'a' } },
      want: { accepting: false, sequence: 1, updatedAt: '', items: [{ id: 'a' }] },
    },
    {
      name: 'a sequence that is no number counts as 0',
      payload: { sequence: 'x', items: [] },
      want: { accepting: false, sequence: 0, updatedAt: '', items: [] },
    },
  ];
  for (const c of cases) test(c.name, () => assert.deepEqual(boardOf(c.payload), c.want));
});

describe('compareBoards orders by sequence, then by time to the nanosecond', () => {
  const cases = [
    { a: { sequence: 1, updatedAt: T1 }, b: { sequence: 2, updatedAt: T0 }, sign: -1 },
    { a: { sequence: 2, updatedAt: T0 }, b: { sequence: 2, updatedAt: T1 }, sign: -1 },
    { a: { sequence: 2, updatedAt: T1 }, b: { sequence: 2, updatedAt: T0 }, sign: 1 },
    {
      a: { sequence: 2, updatedAt: '2026-01-02T04:04:05+01:00' },
      b: { sequence: 2, updatedAt: '2026-01-02T03:04:05Z' },
      sign: 0,
    },
    { a: { sequence: 2, updatedAt: '' }, b: { sequence: 2, updatedAt: T1 }, sign: 0 },
  ];
  for (const c of cases) {
    test(`${JSON.stringify(c.a)} vs ${JSON.stringify(c.b)}`, () => {
      assert.equal(Math.sign(compareBoards(c.a, c.b)), c.sign);
    });
  }
});

test('keyOf: by id, else by number and arrival', () => {
  assert.equal(keyOf({ id: 'q1', index: 1, question: '', answer: '', receivedAt: T0 }), 'id:q1');
  assert.equal(keyOf({ id: '', index: 3, question: '', answer: '', receivedAt: T0 }), `at:3:${T0}`);
});

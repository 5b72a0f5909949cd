// The page's table of change ops against the server's list of them: an op added on
// one side only, or a field the server writes that the page never reads, fails here.
// The server's list is read from its header by the rule the header states: one op a
// line, `inline constexpr ChangeOp kName{"op", {"field", ...}};`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { CHANGE_OPS } from '../../web/board-model.js';

const header = readFileSync(new URL('../../src/board/change_ops.hpp', import.meta.url), 'utf8');

/** @returns {Map<string, string[]>} op name -> its fields, in the server's order */
function serverOps() {
  const ops = new Map();
  const line = /^inline constexpr ChangeOp k\w+\{"(\w+)", \{([^}]*)\}\};/gm;
  for (const [, name, fields] of header.matchAll(line)) {
    ops.set(
      name,
      [...fields.matchAll(/"(\w+)"/g)].map((m) => m[1]),
    );
  }
  return ops;
}

// The list in kChangeOps, so an op written by the rule but left out of the list (or
// the other way round) is caught too.
function listedNames() {
  const list = /kChangeOps\{([^}]*)\}/.exec(header);
  assert.ok(list, 'kChangeOps not found in the header');
  return list[1].split(',').map((s) => s.trim());
}

test('the header still holds its ops in the form this test reads', () => {
  const ops = serverOps();
  assert.ok(ops.size > 0, 'no op line found: keep the one-line form the header describes');
  assert.equal(listedNames().length, ops.size, 'kChangeOps and the op lines differ in number');
});

test('the page applies every op the server sends, and no other', () => {
  assert.deepEqual(Object.keys(CHANGE_OPS).sort(), [...serverOps().keys()].sort());
});

test('each op of the page reads every field the server writes for it', () => {
  for (const [name, fields] of serverOps()) {
    const source = CHANGE_OPS[name]?.toString() ?? '';
    for (const field of fields) {
      assert.match(source, new RegExp(`change\\.${field}\\b`), `op ${name} never reads "${field}"`);
    }
  }
});

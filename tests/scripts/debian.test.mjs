// scripts/lib/debian.sh on the package sets of the distributions it must serve:
// which Boost package it picks, and that it reads the package lists and installs
// only when something is missing. The package database is made up (dpkg-query,
// apt-cache and apt-get answer from the case's table), since only one
// distribution runs here; dpkg's own version comparison is the real one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** The stand-ins: each reads FAKE_INSTALLED / FAKE_OFFERED ("name=version ...") and logs to FAKE_LOG. */
const STUBS = {
  'dpkg-query': String.raw`#!/bin/bash
# dpkg-query -W -f=FORMAT NAME: "install ok installed VERSION" for an installed package.
name=${'$'}{@: -1}
for entry in $FAKE_INSTALLED; do
  [ "${'$'}{entry%%=*}" = "$name" ] && { echo "install ok installed ${'$'}{entry#*=}"; exit 0; }
done
exit 1
`,
  'apt-cache': String.raw`#!/bin/bash
# apt-cache policy NAME: the candidate the lists offer, "(none)" when they do not.
echo "apt-cache $*" >>"$FAKE_LOG"
candidate="(none)"
for entry in $FAKE_OFFERED; do
  [ "${'$'}{entry%%=*}" = "$2" ] && candidate=${'$'}{entry#*=}
done
echo "$2:"
echo "  Installed: (none)"
echo "  Candidate: $candidate"
`,
  'apt-get': String.raw`#!/bin/bash
echo "apt-get $*" >>"$FAKE_LOG"
`,
};

let work;
let stubs;

before(() => {
  work = mkdtempSync(path.join(os.tmpdir(), 'debian-lib-test-'));
  stubs = path.join(work, 'bin');
  mkdirSync(stubs);
  for (const [name, text] of Object.entries(STUBS)) {
    writeFileSync(path.join(stubs, name), text);
    chmodSync(path.join(stubs, name), 0o755);
  }
});

after(() => rmSync(work, { recursive: true, force: true }));

/** Runs bash code with the lib sourced, on the made-up package database. */
function withLib(code, { installed = '', offered = '' }) {
  const log = path.join(work, `log-${Math.random().toString(16).slice(2)}`);
  const run = spawnSync('bash', ['-c', `set -euo pipefail; cd "${repoRoot}"; source scripts/lib/debian.sh; ${code}`], {
    env: { PATH: `${stubs}:/usr/bin:/bin`, FAKE_INSTALLED: installed, FAKE_OFFERED: offered, FAKE_LOG: log },
    // Not a pipe: Debian's bash reads ~/.bashrc when its input is a socket, as
    // node's pipes are.
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const calls = existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : [];
  return { status: run.status, stdout: run.stdout.toString().trim(), stderr: run.stderr.toString(), calls };
}

test("the Boost headers package: the distribution's own where it is 1.81 or newer, else Debian 12's newer one", () => {
  const cases = [
    {
      name: 'Debian 12, fresh',
      offered: 'libboost-dev=1.74.0.3 libboost1.81-dev=1.81.0-5+deb12u1',
      picks: 'libboost1.81-dev',
    },
    { name: 'Debian 13', offered: 'libboost-dev=1.83.0.2+b2 libboost1.83-dev=1.83.0-4.2', picks: 'libboost-dev' },
    {
      name: 'Ubuntu 24.04',
      offered: 'libboost-dev=1.83.0.1ubuntu2 libboost1.83-dev=1.83.0-2.1ubuntu3',
      picks: 'libboost-dev',
    },
    { name: 'a distribution at exactly 1.81', offered: 'libboost-dev=1.81.0.1', picks: 'libboost-dev' },
    {
      name: 'Debian 12 with the newer Boost installed: the lists are not read',
      installed: 'libboost1.81-dev=1.81.0-5+deb12u1',
      offered: 'libboost-dev=1.74.0.3 libboost1.81-dev=1.81.0-5+deb12u1',
      picks: 'libboost1.81-dev',
      readsLists: false,
    },
    {
      name: 'an old libboost-dev installed is passed over',
      installed: 'libboost-dev=1.74.0.3',
      offered: 'libboost-dev=1.74.0.3 libboost1.81-dev=1.81.0-5+deb12u1',
      picks: 'libboost1.81-dev',
    },
    { name: 'Ubuntu 22.04: nothing new enough', offered: 'libboost-dev=1.74.0.3ubuntu7', picks: null },
  ];
  for (const c of cases) {
    const run = withLib('boost_headers_deb', c);
    if (c.picks === null) {
      assert.notEqual(run.status, 0, c.name);
      assert.match(run.stderr, /none of libboost-dev libboost1\.81-dev is offered at version 1\.81 or newer/, c.name);
      continue;
    }
    assert.equal(run.status, 0, `${c.name}: ${run.stderr}`);
    assert.equal(run.stdout, c.picks, c.name);
    assert.equal(run.calls.includes('apt-get update -qq'), c.readsLists ?? true, `${c.name}: ${run.calls}`);
  }
});

test('packages are installed only when missing, after one read of the lists', () => {
  const present = withLib('install_missing_debs g++ cmake; pick_deb 1 cmake', { installed: 'g++=12 cmake=3.25' });
  assert.equal(present.status, 0, present.stderr);
  assert.deepEqual(present.calls, [], 'nothing is read or installed when all is there');

  const missing = withLib('install_missing_debs g++ cmake ninja-build; pick_deb 1.10 ninja-build', {
    installed: 'g++=12',
    offered: 'ninja-build=1.11.1-1',
  });
  assert.equal(missing.status, 0, missing.stderr);
  assert.equal(missing.calls.filter((c) => c === 'apt-get update -qq').length, 1, String(missing.calls));
  assert.ok(
    missing.calls.includes('apt-get install -y -qq --no-install-recommends cmake ninja-build'),
    String(missing.calls),
  );
});

// scripts/make-deb.sh, which scripts/release.sh packs the Linux program with, on
// the program this test run built ($CORVELANTER_BIN): the package installs with
// dpkg into a throwaway root, its program runs there, and it removes cleanly.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const version = /^project\(corvelanter VERSION ([0-9.]+)/m.exec(
  readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8'),
)[1];

/**
 * Runs a command; fails the test with its output unless it succeeds.
 * @param {string} command
 * @param {string[]} args
 * @param {Record<string, string>} [env]
 */
function run(command, args, env = {}) {
  const result = spawnSync(command, args, {
    cwd: repoRoot,
    encoding: 'utf8',
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

let work;
let deb;

before(() => {
  const program = path.resolve(repoRoot, process.env.CORVELANTER_BIN || 'build/asan/corvelanter');
  assert.ok(existsSync(program), `no program at ${program}: build it or set CORVELANTER_BIN`);
  work = mkdtempSync(path.join(os.tmpdir(), 'corvelanter-deb-'));
  // Stripped and unpacked: the test build is large, and only the packing is tested.
  const stripped = path.join(work, 'corvelanter');
  run('strip', ['-o', stripped, program]);
  deb = run('scripts/make-deb.sh', [stripped, path.join(work, 'dist')], { DEB_COMPRESSION: 'none' }).trim();
});

after(() => rmSync(work, { recursive: true, force: true }));

test('the package is named for the version and holds the program and its licences where Debian puts them', () => {
  const arch = run('dpkg', ['--print-architecture']).trim();
  assert.equal(path.basename(deb), `corvelanter_${version}_${arch}.deb`);
  const files = run('dpkg-deb', ['--contents', deb])
    .trim()
    .split('\n')
    .filter((line) => !line.startsWith('d'))
    .map((line) => line.split(/\s+/).at(-1));
  assert.deepEqual(files, ['./usr/bin/corvelanter', './usr/share/doc/corvelanter/copyright']);

  const field = (name) => run('dpkg-deb', ['--field', deb, name]).trim();
  assert.equal(field('Package'), 'corvelanter');
  assert.equal(field('Version'), version);
  // Computed from the libraries the program links: the C library always, each
  // with the version its symbols need, and each one a package this system has.
  const depends = field('Depends').split(', ');
  assert.ok(
    depends.some((d) => /^libc6 \(>= [0-9.]+\)$/.test(d)),
    depends.join(', '),
  );
  for (const dependency of depends) run('dpkg-query', ['--show', dependency.split(' ')[0]]);
});

test('dpkg installs it into a throwaway root, where the program runs, and removes it again', () => {
  const root = path.join(work, 'root');
  mkdirSync(path.join(root, 'var/lib/dpkg/info'), { recursive: true });
  mkdirSync(path.join(root, 'var/lib/dpkg/updates'), { recursive: true });
  writeFileSync(path.join(root, 'var/lib/dpkg/status'), '');
  // The throwaway root has none of the libraries installed in its own database:
  // the program runs with the system's. (--force-not-root: a developer need not be
  // root for a root of their own.)
  run('dpkg', [`--root=${root}`, '--force-not-root', '--force-depends', '--install', deb]);
  const installed = path.join(root, 'usr/bin/corvelanter');
  assert.equal(run(installed, ['-version']), `corvelanter ${version}\n`);
  assert.match(
    readFileSync(path.join(root, 'usr/share/doc/corvelanter/copyright'), 'utf8'),
    /^corvelanter [0-9.]+\n\nMIT License[\s\S]*Boost Software License[\s\S]*highlight\.js[\s\S]*qrcode-generator/,
  );

  run('dpkg', [`--root=${root}`, '--force-not-root', '--remove', 'corvelanter']);
  assert.equal(existsSync(installed), false);
  assert.equal(existsSync(path.join(root, 'usr/share/doc/corvelanter')), false);
});

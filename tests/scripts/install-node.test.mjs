// scripts/install-node.sh against a registry of our own on loopback, which serves
// a made-up Node.js package: where it installs, that it does not fetch twice,
// that it leaves the user's PATH and shell files alone, what it says when the
// registry cannot be reached or npm is missing; and scripts/lib/node.sh, which
// puts the tests' own Node.js on PATH only when the system's is too old.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(repoRoot, 'scripts/install-node.sh');
const VERSION = '22.99.0';
const PACKAGE = `node-linux-${{ x64: 'x64', arm64: 'arm64' }[process.arch] ?? process.arch}`;
/** Bounds one run of the script; with the registry on loopback it takes seconds. */
const RUN_TIMEOUT_MS = 60000;

let work;
let registry;
let requests = 0;

/** A package like the registry's node-linux-*: package/bin/node, here a script. */
function makeTarball() {
  const dir = path.join(work, 'pack');
  mkdirSync(path.join(dir, 'package/bin'), { recursive: true });
  writeFileSync(path.join(dir, 'package/package.json'), JSON.stringify({ name: PACKAGE, version: VERSION }));
  writeFileSync(path.join(dir, 'package/bin/node'), `#!/bin/sh\necho v${VERSION}\n`);
  chmodSync(path.join(dir, 'package/bin/node'), 0o755);
  const file = path.join(work, 'package.tgz');
  const tar = spawnSync('tar', ['-czf', file, '-C', dir, 'package']);
  assert.equal(tar.status, 0, String(tar.stderr));
  return readFileSync(file);
}

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'install-node-test-'));
  const tarball = makeTarball();
  const server = http.createServer((req, res) => {
    requests++;
    const base = `http://127.0.0.1:${server.address().port}`;
    const tarballPath = `/${PACKAGE}/-/${PACKAGE}-${VERSION}.tgz`;
    if (req.url === `/${PACKAGE}`) {
      res.setHeader('Content-Type', 'application/json');
      res.end(
        JSON.stringify({
          name: PACKAGE,
          'dist-tags': { latest: VERSION },
          versions: {
            [VERSION]: {
              name: PACKAGE,
              version: VERSION,
              dist: {
                tarball: base + tarballPath,
                shasum: createHash('sha1').update(tarball).digest('hex'),
                integrity: `sha512-${createHash('sha512').update(tarball).digest('base64')}`,
              },
            },
          },
        }),
      );
    } else if (req.url === tarballPath) {
      res.end(tarball);
    } else {
      res.statusCode = 404;
      res.end('{}');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  registry = { server, url: `http://127.0.0.1:${server.address().port}/` };
});

after(async () => {
  await new Promise((resolve) => registry.server.close(resolve));
  rmSync(work, { recursive: true, force: true });
});

/**
 * Runs the script with a home of its own and npm pointed at `registryUrl`.
 * @returns {Promise<{code: number | null, stderr: string}>}
 */
function install(args, { home, registryUrl = registry.url, PATH = process.env.PATH } = {}) {
  const env = {
    PATH,
    HOME: home,
    npm_config_registry: registryUrl,
    npm_config_cache: path.join(work, 'npm-cache'),
    npm_config_fetch_retries: '0',
    npm_config_update_notifier: 'false',
  };
  return new Promise((resolve, reject) => {
    const child = spawn('bash', [script, ...args], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => (stderr += c));
    const timer = setTimeout(() => child.kill('SIGKILL'), RUN_TIMEOUT_MS);
    child.once('error', reject);
    child.once('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

function freshHome(name) {
  const home = path.join(work, name);
  mkdirSync(home);
  return home;
}

test("by default it installs into the tests' own prefix under the home, once, and touches nothing else there", async () => {
  const home = freshHome('home-default');
  const prefix = path.join(home, '.local/share/corvelanter/node');
  const first = await install([VERSION], { home });
  assert.equal(first.code, 0, first.stderr);
  assert.equal(readlinkSync(path.join(prefix, 'bin/node')), path.join(prefix, `lib/${PACKAGE}-${VERSION}/bin/node`));
  assert.equal(spawnSync(path.join(prefix, 'bin/node'), ['-v']).stdout.toString(), `v${VERSION}\n`);
  // No shell profile, no npm settings: the user's own PATH stays as it was.
  assert.deepEqual(readdirSync(home), ['.local']);

  const before = requests;
  const again = await install([VERSION], { home });
  assert.equal(again.code, 0, again.stderr);
  assert.equal(requests, before, 'an installed release is not fetched again');
});

test('--prefix installs into the folder given', async () => {
  const home = freshHome('home-prefix');
  const prefix = path.join(work, 'elsewhere');
  const run = await install(['--prefix', prefix, VERSION], { home });
  assert.equal(run.code, 0, run.stderr);
  assert.equal(spawnSync(path.join(prefix, 'bin/node'), ['-v']).stdout.toString(), `v${VERSION}\n`);
  assert.deepEqual(readdirSync(home), []);
});

test('an unreachable registry is named as such, and nothing is installed', async () => {
  // A port that was free a moment ago: nothing listens there now.
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  const home = freshHome('home-unreachable');
  const run = await install([VERSION], { home, registryUrl: `http://127.0.0.1:${port}/` });
  assert.equal(run.code, 1, run.stderr);
  assert.match(run.stderr, new RegExp(`cannot reach the npm registry \\(http://127\\.0\\.0\\.1:${port}/\\)`));
  assert.match(run.stderr, /ECONNREFUSED/);
  assert.equal(existsSync(path.join(home, '.local/share/corvelanter/node/bin/node')), false);
});

test('without npm, and no way to install it, it says what to do instead of failing on a missing command', async () => {
  // A PATH with the tools the script uses, but neither npm nor apt-get nor sudo.
  const bin = path.join(work, 'trimmed-bin');
  mkdirSync(bin);
  const tools = [
    'bash',
    'dirname',
    'id',
    'uname',
    'mktemp',
    'rm',
    'tar',
    'gzip',
    'mkdir',
    'mv',
    'ln',
    'grep',
    'sed',
    'head',
    'sort',
    'cat',
  ];
  for (const tool of tools) {
    const found = spawnSync('bash', ['-c', `command -v ${tool}`])
      .stdout.toString()
      .trim();
    assert.ok(found, tool);
    symlinkSync(found, path.join(bin, tool));
  }
  const home = freshHome('home-no-npm');
  const run = await install([VERSION], { home, PATH: bin });
  assert.equal(run.code, 1, run.stderr);
  assert.match(run.stderr, /npm is needed to fetch Node\.js 22\.99\.0 and was not found/);
  assert.match(run.stderr, /apt-get install npm/);
  assert.doesNotMatch(run.stderr, /command not found/);
});

test("the tests put their own Node.js first on PATH only when the system's is older than the floor", async () => {
  const home = freshHome('home-path');
  const installed = await install([VERSION], { home });
  assert.equal(installed.code, 0, installed.stderr);
  const own = path.join(home, '.local/share/corvelanter/node/bin/node');
  // A system Node.js of a given version: answers the version query the lib asks.
  const cases = [
    { system: '18.19.0', uses: own },
    { system: '20.18.9', uses: own },
    { system: '20.19.0', uses: 'system' },
    { system: '24.1.0', uses: 'system' },
  ];
  for (const c of cases) {
    const bin = path.join(work, `system-${c.system}`);
    mkdirSync(bin);
    writeFileSync(path.join(bin, 'node'), `#!/bin/sh\necho ${c.system}\n`);
    chmodSync(path.join(bin, 'node'), 0o755);
    const run = spawnSync(
      'bash',
      ['-c', `source "${repoRoot}/scripts/lib/node.sh" && use_test_node && command -v node`],
      {
        env: { HOME: home, PATH: `${bin}:/usr/bin:/bin` },
        // Not a pipe: Debian's bash reads ~/.bashrc when its input is a socket, as
        // node's pipes are.
        stdio: ['ignore', 'pipe', 'pipe'],
      },
    );
    assert.equal(run.status, 0, String(run.stderr));
    assert.equal(run.stdout.toString().trim(), c.uses === 'system' ? path.join(bin, 'node') : own, c.system);
  }
});

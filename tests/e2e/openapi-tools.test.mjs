// docs/openapi.yaml as the tools an assistant author reaches for read it: two
// validators from npm (Redocly CLI, which also lints, and
// @seriousme/openapi-schema-validator) accept it with nothing to say, and a client
// generated from it (openapi-typescript's types, used through openapi-fetch)
// compiles, pushes to the real server and follows its change stream, with every
// reply and event checked against the document.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { Validator } from '@seriousme/openapi-schema-validator';
import openapiTS, { astToString } from 'openapi-typescript';
import { parse, stringify } from 'yaml';

import { check, checkStreamEvent, doc, documentPath, repoRoot } from './support/openapi.mjs';
import { startServer, stopServer } from './support/server.mjs';

/** @type {string} */
let work;

before(() => {
  // Under the repository, so that the compiled client finds openapi-fetch in node_modules.
  mkdirSync(path.join(repoRoot, 'build'), { recursive: true });
  work = mkdtempSync(path.join(repoRoot, 'build', 'openapi-tools-'));
});

after(() => rmSync(work, { recursive: true, force: true }));

/**
 * Runs a tool of node_modules/.bin; its output and status.
 * @param {string} tool
 * @param {string[]} args
 */
function runTool(tool, args) {
  const run = spawnSync(path.join(repoRoot, 'node_modules/.bin', tool), args, {
    cwd: work,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return { status: run.status, stdout: run.stdout, output: `${run.stdout}${run.stderr}` };
}

/**
 * What Redocly CLI finds in a document: its problems (errors and warnings alike).
 * @param {string} file
 * @returns {{ruleId: string, message: string}[]}
 */
function redoclyProblems(file) {
  // Its report on standard output; notices about the Node.js version go to standard error.
  return JSON.parse(runTool('redocly', ['lint', file, '--format=json']).stdout).problems;
}

/**
 * What @seriousme/openapi-schema-validator says of a document.
 * @param {string} file
 */
async function schemaValidation(file) {
  return new Validator().validate(file);
}

test('two validators accept the document without a warning, and refuse a broken copy', async () => {
  assert.deepEqual(
    redoclyProblems(documentPath).map((p) => `${p.ruleId}: ${p.message}`),
    [],
  );
  assert.deepEqual(await schemaValidation(documentPath), { valid: true });

  // The event stream's items typed by a component that does not exist, and a
  // status without its description: both tools must notice, or their silence above
  // says nothing.
  const broken = structuredClone(doc);
  broken.paths['/api/events'].get.responses['200'].content['text/event-stream'].itemSchema.$ref =
    '#/components/schemas/NoSuchEvent';
  delete broken.paths['/api/health'].get.responses['200'].description;
  const brokenFile = path.join(work, 'broken.yaml');
  writeFileSync(brokenFile, stringify(broken));
  const problems = redoclyProblems(brokenFile).map((p) => p.ruleId);
  assert.ok(problems.includes('no-unresolved-refs'), problems.join(', '));
  assert.ok(problems.includes('struct'), problems.join(', '));
  assert.equal((await schemaValidation(brokenFile)).valid, false);
});

test('a client generated from the document compiles, pushes and reads the typed change stream', async () => {
  writeFileSync(path.join(work, 'api.d.ts'), astToString(await openapiTS(parse(readFileSync(documentPath, 'utf8')))));
  copyFileSync(path.join(repoRoot, 'tests/e2e/support/openapi-client.ts'), path.join(work, 'client.ts'));
  const compilerOptions = {
    strict: true,
    target: 'es2022',
    module: 'es2022',
    moduleResolution: 'bundler',
    lib: ['es2022', 'dom'],
    types: [],
    skipLibCheck: true,
  };
  writeFileSync(path.join(work, 'tsconfig.json'), JSON.stringify({ compilerOptions, files: ['client.ts'] }));
  const compiled = runTool('tsc', ['-p', work]);
  assert.equal(compiled.status, 0, compiled.output);
  writeFileSync(path.join(work, 'package.json'), '{"type":"module"}');

  const server = await startServer();
  let run;
  try {
    run = spawnSync(process.execPath, [path.join(work, 'client.js'), server.origin], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout: 20000,
    });
  } finally {
    await stopServer(server);
  }
  assert.equal(run.status, 0, `${run.stdout}${run.stderr}`);

  const lines = run.stdout
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line));
  const replies = lines.filter((l) => l.reply).map((l) => l.reply);
  const events = lines.filter((l) => l.event).map((l) => l.event);
  assert.equal(replies.length, 9);
  for (const { route, method, status, body } of replies) {
    assert.equal(status, 200, route);
    check(
      `/paths/${route.replaceAll('/', '~1')}/${method}/responses/200/content/application~1json/schema`,
      body,
      `${method} ${route}`,
    );
  }
  for (const event of events) checkStreamEvent(event);
  assert.deepEqual(
    events.map((e) => (e.event === 'change' ? JSON.parse(e.data).op : e.event)).filter((e) => e !== 'ping'),
    ['board', 'add', 'append', 'append', 'accepting', 'accepting', 'clear', 'board'],
  );
  assert.equal(lines.at(-1).answer, '三次握手：SYN、SYN-ACK、ACK。');
});

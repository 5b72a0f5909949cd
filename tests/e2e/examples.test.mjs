// The example clients in examples/ against the real server: the board they leave,
// the growing pieces the page sees on the way, and how they stop when the display
// is paused or not there.
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { api, startServer, stopServer } from './support/server.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** Both clients, as a user would start them: the base URL is their one argument. */
const CLIENTS = [
  { name: 'Python', command: 'python3', script: 'examples/stream_answer.py', idPattern: /^example-py-\d+$/ },
  { name: 'Node.js', command: process.execPath, script: 'examples/stream-answer.mjs', idPattern: /^example-js-\d+$/ },
];

/** A client streams for about a second; this bounds a hung one. */
const CLIENT_TIMEOUT_MS = 20000;

/** @type {import('./support/server.mjs').Server} */
let server;

beforeEach(async () => {
  server = await startServer();
});

afterEach(async () => {
  await stopServer(server);
});

/**
 * Runs a client to its end.
 * @returns {Promise<{code: number | null, stdout: string, stderr: string}>}
 */
function runClient(client, baseUrl) {
  return new Promise((resolve, reject) => {
    const child = spawn(client.command, [client.script, baseUrl], { cwd: repoRoot, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => (stdout += c.toString('utf8')));
    child.stderr.on('data', (c) => (stderr += c.toString('utf8')));
    const timer = setTimeout(() => child.kill('SIGKILL'), CLIENT_TIMEOUT_MS);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

/**
 * Follows the plain event stream and keeps every board it carries, until stop().
 * @param {string} origin
 */
async function followBoards(origin) {
  const controller = new AbortController();
  const response = await fetch(`${origin}/api/events`, { signal: controller.signal });
  const boards = [];
  const reading = (async () => {
    const decoder = new TextDecoder();
    let buffered = '';
    try {
      for await (const chunk of response.body) {
        buffered += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffered.indexOf('\n\n')) >= 0) {
          const block = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          const data = block.split('\n').find((line) => line.startsWith('data: '));
          if (block.startsWith('event: state\n') && data) boards.push(JSON.parse(data.slice(6)));
        }
      }
    } catch (error) {
      if (error.name !== 'AbortError') throw error;
    }
  })();
  // The first event is the board at the time of subscribing: once it is here, the
  // stream is open and every later change will arrive.
  for (let i = 0; i < 100 && boards.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(boards.length > 0, 'the event stream sent no first board');
  return {
    boards,
    /** Waits until the board satisfies the predicate, then stops following. */
    async until(predicate) {
      for (let i = 0; i < 250 && !boards.some(predicate); i++) await new Promise((r) => setTimeout(r, 20));
      controller.abort();
      await reading;
    },
  };
}

test('each example streams one answer in growing pieces under one id and finishes it', async () => {
  const finished = [];
  // One after the other on one server (subtests would each get a server of their own).
  for (const client of CLIENTS) {
    const followed = await followBoards(server.origin);
    const run = await runClient(client, server.origin);
    assert.equal(run.code, 0, `${client.name}: ${run.stderr}`);
    assert.match(run.stdout, /已推送 example-/);

    const { json: board } = await api(server, '/api/state');
    const item = board.items[0];
    assert.match(item.id, client.idPattern);
    assert.equal(item.question, '讲讲 TCP 的三次握手');
    assert.equal(item.streaming, undefined, 'the last push ends the stream');
    assert.match(item.answer, /^## 三次握手\n/);
    assert.match(item.answer, /```\n$/);
    finished.push(item);

    // What followers saw of this id while it streamed: a first placeholder, then
    // ever longer beginnings of the final answer, all under the one item.
    await followed.until((b) => b.items.some((i) => i.id === item.id && !i.streaming));
    const seen = followed.boards.map((b) => b.items.find((i) => i.id === item.id)).filter(Boolean);
    const streaming = seen.filter((i) => i.streaming).map((i) => i.answer);
    assert.ok(streaming.length >= 5, `only ${streaming.length} streaming states were seen`);
    const pieces = streaming.slice(1);
    for (const [k, answer] of pieces.entries()) {
      assert.ok(item.answer.startsWith(answer), `piece ${k} is not a beginning of the answer: ${answer}`);
      if (k > 0) assert.ok(answer.length > pieces[k - 1].length, `piece ${k} did not grow`);
    }
    assert.ok(followed.boards.every((b) => b.items.filter((i) => i.id === item.id).length <= 1), client.name);
  }
  // Both clients stream the same text: the board holds two equal finished items, newest first.
  const { json: board } = await api(server, '/api/state');
  assert.equal(board.items.length, 2);
  assert.deepEqual(board.items.map((i) => i.index), [2, 1]);
  assert.equal(finished[0].answer, finished[1].answer);
});

test('each example stops with a plain message and a failure status when the display is paused', async () => {
  const { json } = await api(server, '/api/control', { accepting: false });
  assert.equal(json.accepting, false);
  for (const client of CLIENTS) {
    const run = await runClient(client, server.origin);
    assert.equal(run.code, 1, `${client.name}: ${run.stdout}${run.stderr}`);
    assert.match(run.stderr, /paused.*显示端已暂停接收/, client.name);
  }
  const { json: board } = await api(server, '/api/state');
  assert.deepEqual(board.items, []);
});

test('each example stops with a plain message when nothing listens at the address', async () => {
  // A port that was free a moment ago: nothing listens there now.
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  for (const client of CLIENTS) {
    const run = await runClient(client, `http://127.0.0.1:${port}`);
    assert.equal(run.code, 1, `${client.name}: ${run.stdout}${run.stderr}`);
    assert.match(run.stderr, new RegExp(`无法连接显示端 http://127\\.0\\.0\\.1:${port}`), client.name);
  }
});

// Starts the real corvelanter executable on a loopback port for a test and
// talks to its API.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

/** Seconds to wait for the banner; a cold start prints it in well under one. */
const START_TIMEOUT_MS = 10000;
/** The server ends its event streams and exits at once; 5 s only for a request that truly hangs. */
const STOP_TIMEOUT_MS = 7000;

const BANNER_PAGE = / 本机显示页: http:\/\/127\.0\.0\.1:(\d+)\//;

/** The executable under test: $CORVELANTER_BIN, absolute or relative to the repository root. */
export function serverBinary() {
  const configured = process.env.CORVELANTER_BIN || 'build/dev/corvelanter';
  const binary = path.resolve(repoRoot, configured);
  if (!existsSync(binary)) {
    throw new Error(`corvelanter executable not found at ${binary}; build it or set CORVELANTER_BIN`);
  }
  return binary;
}

/**
 * A running server.
 * @typedef {object} Server
 * @property {number} port
 * @property {string} origin "http://127.0.0.1:PORT"
 * @property {import('node:child_process').ChildProcess} child
 * @property {() => string} output everything it printed so far, stdout and stderr
 * @property {Promise<number | null>} exited resolves with the exit code
 */

/**
 * Starts the server and waits for the banner line with its page address.
 * @param {{port?: number, host?: string, args?: string[], descriptorLimit?: number}} [options] port
 *   0 (the default) lets the system choose; host is the address to listen on, 127.0.0.1 by
 *   default and "" for every interface (the page address stays on loopback either way); args
 *   are further command-line options (e.g. -token); descriptorLimit starts it with that
 *   many file descriptors at most (soft and hard), which shrinks its connection budget
 * @returns {Promise<Server>}
 */
export async function startServer(options = {}) {
  const port = options.port ?? 0;
  const host = options.host ?? '127.0.0.1';
  const args = ['-addr', `${host}:${port}`, '-open=false', ...(options.args ?? [])];
  // prlimit sets the limit and then becomes the program, so signals reach it.
  const [command, commandArgs] =
    options.descriptorLimit === undefined
      ? [serverBinary(), args]
      : ['prlimit', [`--nofile=${options.descriptorLimit}:${options.descriptorLimit}`, '--', serverBinary(), ...args]];
  const child = spawn(command, commandArgs, {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  const started = new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`no banner within ${START_TIMEOUT_MS} ms:\n${output}`)),
      START_TIMEOUT_MS,
    );
    const onData = (chunk) => {
      output += chunk.toString('utf8');
      const m = BANNER_PAGE.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => {
      output += chunk.toString('utf8');
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code} before its banner:\n${output}`));
    });
  });
  const actualPort = await started;
  return {
    port: actualPort,
    origin: `http://127.0.0.1:${actualPort}`,
    child,
    output: () => output,
    exited,
  };
}

/**
 * Stops the server: SIGINT, then SIGKILL if it has not exited in time.
 * @param {Server | undefined} server
 * @param {{kill?: boolean}} [options] kill: go straight to SIGKILL (the server vanishing)
 */
export async function stopServer(server, options = {}) {
  if (!server || server.child.exitCode !== null || server.child.signalCode !== null) return;
  server.child.kill(options.kill ? 'SIGKILL' : 'SIGINT');
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve('late'), STOP_TIMEOUT_MS);
  });
  const result = await Promise.race([server.exited, late]);
  clearTimeout(timer);
  if (result === 'late') {
    server.child.kill('SIGKILL');
    await server.exited;
  }
}

/**
 * Sends a JSON request to the server's API.
 * @param {Server} server
 * @param {string} route e.g. "/api/push"
 * @param {unknown} [body] sent as JSON when given; a POST without body otherwise
 * @returns {Promise<{status: number, json: any}>}
 */
export async function api(server, route, body) {
  const init = route === '/api/state' || route === '/api/health' ? {} : { method: 'POST' };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const response = await fetch(server.origin + route, init);
  const text = await response.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`${route} answered ${response.status} with no JSON: ${text}`);
  }
  return { status: response.status, json };
}

/**
 * Pushes one item and checks that the board took it.
 * @param {Server} server
 * @param {{id?: string, question?: string, answer: string, index?: number, streaming?: boolean}} item
 */
export async function push(server, item) {
  const { status, json } = await api(server, '/api/push', item);
  if (status !== 200 || json.accepted !== true) {
    throw new Error(`push not accepted: ${status} ${JSON.stringify(json)}`);
  }
  return json;
}

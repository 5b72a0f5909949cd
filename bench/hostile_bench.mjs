// The server under clients that are slow on purpose, against the targets that bound
// what they can hold. One scenario per run (BENCH_SCENARIO):
//
//   stalled-bodies  300 connections each send a push of 1 MiB less 14 bytes and wait.
//                   Figure: seconds until RSS is back within 1.25× of the idle
//                   server (target: within the body limit, 10 s, plus 5 s). Idle is
//                   taken twice: just started, and warm (after the page, a push and
//                   a few requests, so the code pages that any served request
//                   brings in count as idle); the figure is against the warm one.
//   slow-readers    200 answers of 1 MiB fill the board; 10 followers read 16 KiB a
//                   second while 20 small pushes go in. Figure: peak RSS ÷ RSS after
//                   filling (target ≤ 1.5).
//   escaped-board   200 answers of 1 MiB of "<" (each escaped to 6 bytes in JSON): the
//                   worst case of a full board. Figure: RSS after filling.
//   flood           the server with 512 descriptors and 600 idle keep-alive
//                   connections; then a new client. Figure: its reply time (target
//                   ≤ 2 s in every run).
//   guards          the server with -token and 192 descriptors (a budget of 128
//                   connections), under each attack of tests/cpp/api/attacks_posix_test.cpp
//                   in turn (guessers, bodies declared with a preflight or the icon,
//                   unfinished headers, silent connections, unending bodies, event
//                   streams), from 127.0.0.2 and up, reopening what is closed; the
//                   assistant pushes with the token from 127.0.0.1, one push at a
//                   time on a fresh connection. Figure per attack: the share of
//                   pushes answered 200 within 2 s (target: 100 % in every run).
//                   All on loopback: the places only this computer may use are open
//                   to the attackers as much as to the assistant.
//
// Usage: CORVELANTER_BIN=build/release/corvelanter BENCH_SCENARIO=flood node bench/hostile_bench.mjs
// BENCH_QUICK=1 shortens the scenarios (fewer connections and items), for checking
// the tooling. Prints one JSON object on stdout.
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

import { serverBinary, startServer, stopServer } from '../tests/e2e/support/server.mjs';
import { memory, post } from './server_probe.mjs';

process.env.CORVELANTER_BIN ||= 'build/release/corvelanter';
const QUICK = process.env.BENCH_QUICK === '1';
const SCENARIO = process.env.BENCH_SCENARIO || 'stalled-bodies';
const MIB = 1024 * 1024;

/** @param {number} pid @returns {number} RSS in KiB */
const rss = (pid) => memory(pid).rss;
const mib = (kib) => Math.round((kib / 1024) * 10) / 10;

/** A raw connection, opened. */
function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => resolve(socket));
    socket.once('error', reject);
  });
}

async function fill(server, answerOf, items) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  for (let i = 0; i < items; i++) {
    const status = await post(agent, server.port, '/api/push', JSON.stringify({ answer: answerOf(i) }));
    if (status !== 200) throw new Error(`push ${i}: status ${status}`);
  }
  return agent;
}

async function stalledBodies() {
  const count = QUICK ? 30 : 300;
  const server = await startServer();
  const pid = server.child.pid;
  try {
    const cold = rss(pid);
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    for (let i = 0; i < 5; i++) {
      await post(agent, server.port, '/api/push', JSON.stringify({ question: 'warm', answer: 'up' }));
      await fetch(`http://127.0.0.1:${server.port}/`).then((r) => r.text());
    }
    agent.destroy();
    await sleep(1000);
    const idle = rss(pid);
    const length = MIB;
    const body = Buffer.alloc(length - 14, 'a');
    body.write('{"answer":"', 0);
    const sockets = [];
    let closed = 0;
    for (let i = 0; i < count; i++) {
      const s = await connect(server.port);
      s.on('error', () => {});
      s.on('close', () => closed++);
      s.resume();
      s.write(`POST /api/push HTTP/1.1\r\nHost: x\r\nContent-Length: ${length}\r\n\r\n`);
      s.write(body);
      sockets.push(s);
    }
    const stalledAt = Date.now();
    let peak = rss(pid);
    let backAfter = null;
    while (Date.now() - stalledAt < (QUICK ? 20000 : 40000)) {
      await sleep(100);
      const now = rss(pid);
      peak = Math.max(peak, now);
      if (now <= idle * 1.25) {
        backAfter = (Date.now() - stalledAt) / 1000;
        break;
      }
    }
    for (const s of sockets) s.destroy();
    return {
      scenario: 'stalled-bodies',
      connections: count,
      cold_idle_rss_mib: mib(cold),
      idle_rss_mib: mib(idle),
      peak_rss_mib: mib(peak),
      end_rss_mib: mib(rss(pid)),
      end_over_idle: Math.round((rss(pid) / idle) * 100) / 100,
      back_within_1_25x_after_s: backAfter,
      closed_by_server: closed,
    };
  } finally {
    await stopServer(server);
  }
}

async function slowReaders() {
  const items = QUICK ? 40 : 200;
  const readers = 10;
  const server = await startServer();
  const pid = server.child.pid;
  const sockets = [];
  try {
    const agent = await fill(server, (i) => String(i % 10).repeat(1_000_000), items);
    const filled = rss(pid);
    let cut = 0;
    for (let i = 0; i < readers; i++) {
      const s = await connect(server.port);
      s.on('error', () => {});
      s.on('close', () => cut++);
      s.pause();
      s.write('GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n');
      // 16 KiB a second, steadily.
      const timer = setInterval(() => {
        s.read(16 * 1024);
      }, 1000);
      s.on('close', () => clearInterval(timer));
      sockets.push(s);
    }
    let peak = rss(pid);
    for (let i = 0; i < 20; i++) {
      await post(agent, server.port, '/api/push', JSON.stringify({ answer: `small ${i}` }));
      peak = Math.max(peak, rss(pid));
      await sleep(QUICK ? 100 : 1000);
    }
    const settleUntil = Date.now() + (QUICK ? 2000 : 20000);
    while (Date.now() < settleUntil) {
      await sleep(100);
      peak = Math.max(peak, rss(pid));
    }
    agent.destroy();
    return {
      scenario: 'slow-readers',
      items,
      readers,
      filled_rss_mib: mib(filled),
      peak_rss_mib: mib(peak),
      peak_over_filled: Math.round((peak / filled) * 100) / 100,
      readers_cut: cut,
    };
  } finally {
    for (const s of sockets) s.destroy();
    await stopServer(server);
  }
}

async function escapedBoard() {
  const items = QUICK ? 20 : 200;
  const server = await startServer();
  const pid = server.child.pid;
  try {
    const idle = rss(pid);
    const agent = await fill(server, () => '<'.repeat(MIB - 64), items);
    agent.destroy();
    const filled = rss(pid);
    const state = await fetch(`${server.origin}/api/state`).then((r) => r.arrayBuffer());
    return {
      scenario: 'escaped-board',
      items,
      idle_rss_mib: mib(idle),
      filled_rss_mib: mib(filled),
      state_json_mib: Math.round((state.byteLength / MIB) * 10) / 10,
      rss_per_item_mib: Math.round(((filled - idle) / 1024 / items) * 100) / 100,
    };
  } finally {
    await stopServer(server);
  }
}

/**
 * The server started with a descriptor limit, through the shell's ulimit.
 * @param {number} descriptors
 * @param {string[]} [extraArgs] more flags, such as the token
 */
function startLimited(descriptors, extraArgs = []) {
  const child = spawn(
    '/bin/sh',
    [
      '-c',
      `ulimit -n ${descriptors} && exec "$0" "$@"`,
      serverBinary(),
      '-addr',
      '127.0.0.1:0',
      '-open=false',
      ...extraArgs,
    ],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  child.stderr.resume();
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /本机显示页: http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.once('exit', (code) => reject(new Error(`exited with ${code}: ${out}`)));
  });
}

async function flood() {
  const attackers = QUICK ? 100 : 600;
  const { child, port } = await startLimited(QUICK ? 128 : 512);
  const sockets = [];
  try {
    for (let i = 0; i < attackers; i++) {
      const s = await connect(port);
      s.on('error', () => {});
      s.write('GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n');
      sockets.push(s);
    }
    const times = [];
    for (let round = 0; round < (QUICK ? 3 : 10); round++) {
      const start = process.hrtime.bigint();
      const res = await fetch(`http://127.0.0.1:${port}/api/health`, { signal: AbortSignal.timeout(10000) });
      await res.text();
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    return {
      scenario: 'flood',
      attackers,
      new_client_ms_max: Math.round(Math.max(...times)),
      new_client_ms: times.map(Math.round),
    };
  } finally {
    for (const s of sockets) s.destroy();
    child.kill('SIGKILL');
  }
}

const TOKEN = 'Bench-guards_token-0123456789';

/**
 * Hostile sockets: each connects from its address, sends its bytes and holds the
 * connection until the server closes it, then comes back 20 ms later.
 * @returns {{ stop: () => void, connects: () => number }}
 */
function attack(port, { sockets, sources, bytes }) {
  let stopped = false;
  let connects = 0;
  const open = new Set();
  const one = (i) => {
    if (stopped) return;
    const s = net.connect({ host: '127.0.0.1', port, localAddress: `127.0.0.${sources[i % sources.length]}` });
    open.add(s);
    s.on('connect', () => {
      connects++;
      if (bytes) s.write(bytes);
    });
    s.on('error', () => {});
    s.on('data', () => {});
    s.on('close', () => {
      open.delete(s);
      setTimeout(() => one(i), 20);
    });
  };
  for (let i = 0; i < sockets; i++) one(i);
  return {
    stop: () => {
      stopped = true;
      for (const s of open) s.destroy();
    },
    connects: () => connects,
  };
}

/**
 * One push with the token on a fresh connection from 127.0.0.1: its time in ms, or
 * null when it failed (why goes into `why`).
 */
function pushOnce(port, body, why) {
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        path: `/${TOKEN}/api/push`,
        method: 'POST',
        agent: false,
        localAddress: '127.0.0.1',
        timeout: 10000,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      },
      (res) => {
        res.resume();
        res.on('end', () => {
          if (res.statusCode !== 200) why.push(`status ${res.statusCode}`);
          resolve(res.statusCode === 200 ? Number(process.hrtime.bigint() - start) / 1e6 : null);
        });
      },
    );
    req.on('timeout', () => req.destroy(new Error('no answer in 10 s')));
    req.on('error', (e) => {
      why.push(e.message);
      resolve(null);
    });
    req.end(body);
  });
}

const range = (first, count) => Array.from({ length: count }, (_, i) => first + i);
const raw = (method, path, head = '') => `${method} ${path} HTTP/1.1\r\nHost: x\r\n${head}\r\n`;

async function guards() {
  const n = QUICK ? 40 : 140;
  const attacks = [
    {
      name: "wrong tokens: 5 from the assistant's address, 17 guesses in flight from another",
      sockets: 17,
      sources: [2],
      bytes: raw('GET', '/Wrong-token_guess-000000/api/health'),
      before: 5,
    },
    {
      name: 'wrong-token guesses from 20 addresses',
      sockets: n,
      sources: range(10, 20),
      bytes: raw('GET', '/Wrong-token_guess-000000/api/health'),
    },
    {
      name: 'OPTIONS /api/push declaring a 200,000-byte body',
      sockets: n,
      sources: range(10, 20),
      bytes: raw('OPTIONS', '/api/push', 'Content-Length: 200000\r\n'),
    },
    {
      name: 'GET /favicon.ico declaring a 200,000-byte body',
      sockets: n,
      sources: range(10, 20),
      bytes: raw('GET', '/favicon.ico', 'Content-Length: 200000\r\n'),
    },
    { name: 'headers that never end', sockets: n, sources: range(10, 20), bytes: 'GET / HTTP/1.1\r\nHost: x\r\n' },
    { name: 'connections that send nothing', sockets: n, sources: range(10, 20), bytes: '' },
    {
      name: 'pushes with the token whose bodies never end',
      sockets: n,
      sources: range(10, 20),
      bytes: raw('POST', `/${TOKEN}/api/push`, 'Content-Length: 100000\r\n') + '{"answer":"',
    },
    {
      name: 'refused pushes declaring 1 MiB bodies',
      sockets: n,
      sources: range(10, 20),
      bytes: raw('POST', '/api/push', 'Content-Length: 1048576\r\n') + '{"answer":"',
    },
    {
      name: 'event streams with the token',
      sockets: QUICK ? 60 : 200,
      sources: range(10, 20),
      bytes: raw('GET', `/${TOKEN}/api/events`),
    },
  ];
  const pushes = QUICK ? 10 : 50;
  const body = JSON.stringify({ id: 'bench', question: 'q', answer: 'a', streaming: false });
  const results = [];
  const only = process.env.BENCH_ATTACK; // a part of an attack's name: that one alone
  for (const a of attacks.filter((x) => !only || x.name.includes(only))) {
    const { child, port } = await startLimited(192, ['-token', TOKEN]);
    try {
      for (let i = 0; i < (a.before ?? 0); i++) {
        await new Promise((resolve) => {
          const req = http.request(
            { host: '127.0.0.1', port, path: '/Old-token_from-yesterday-0/api/push', method: 'POST', agent: false },
            (res) => {
              res.resume();
              res.on('end', resolve);
            },
          );
          req.on('error', resolve);
          req.end(body);
        });
      }
      const hostile = attack(port, a);
      const until = Date.now() + 10000;
      while (hostile.connects() < a.sockets && Date.now() < until) await sleep(50);
      await sleep(500);
      const times = [];
      const why = [];
      for (let i = 0; i < pushes; i++) times.push(await pushOnce(port, body, why));
      hostile.stop();
      const within = times.filter((t) => t !== null && t <= 2000).length;
      const answered = times.filter((t) => t !== null);
      results.push({
        attack: a.name,
        sockets: a.sockets,
        pushes,
        answered_within_2s: within,
        share_within_2s: Math.round((within / pushes) * 1000) / 10,
        max_ms: answered.length ? Math.round(Math.max(...answered)) : null,
        failed: pushes - answered.length,
        failures: [...new Set(why)],
      });
    } finally {
      child.kill('SIGKILL');
    }
  }
  return {
    scenario: 'guards',
    budget: 128,
    attacks: results,
    worst_share_within_2s: Math.min(...results.map((r) => r.share_within_2s)),
  };
}

const scenarios = {
  'stalled-bodies': stalledBodies,
  'slow-readers': slowReaders,
  'escaped-board': escapedBoard,
  flood,
  guards,
};
scenarios[SCENARIO]().then(
  (result) => console.log(JSON.stringify(result)),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);

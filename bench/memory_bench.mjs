// Server memory with followers on a board of large answers: whatever the followers
// do, the server should hold about the board and little more.
//
// It fills the board with 200 answers of about 1 MiB, reads the server's RSS, then
// opens one follower that reads everything and one that never reads, makes 20 small
// pushes, and samples the RSS after every push and for a short while after the last
// one. The figure that counts is peak RSS after filling / RSS right after filling.
//
// Usage: CORVELANTER_BIN=build/release/corvelanter node bench/memory_bench.mjs
// Prints one JSON object on stdout. Environment:
//   BENCH_STREAM=changes   followers use the change stream (default: the plain stream)
import http from 'node:http';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

import { startServer, stopServer } from '../tests/e2e/support/server.mjs';
import { memory, post } from './server_probe.mjs';

process.env.CORVELANTER_BIN ||= 'build/release/corvelanter';

const ITEMS = 200;
/** Under the 1,048,576-byte body limit with room for the JSON around it. */
const ANSWER_BYTES = 1_000_000;
const SMALL_PUSHES = 20;
/** How long the RSS is watched after the last push, for writes still under way. */
const SETTLE_MS = 2000;
const EVENTS_PATH = process.env.BENCH_STREAM === 'changes' ? '/api/events?changes=1' : '/api/events';

async function main() {
  const server = await startServer();
  const pid = server.child.pid;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  try {
    const idle = memory(pid);
    for (let i = 0; i < ITEMS; i++) {
      const answer = String(i % 10).repeat(ANSWER_BYTES);
      const status = await post(agent, server.port, '/api/push', JSON.stringify({ answer }));
      if (status !== 200) throw new Error(`push ${i}: status ${status}`);
    }
    const filled = memory(pid);

    // The fast follower reads and drops everything.
    let fastBytes = 0;
    const fast = http.get({ host: '127.0.0.1', port: server.port, path: EVENTS_PATH }, (res) => {
      res.on('data', (chunk) => {
        fastBytes += chunk.length;
      });
    });
    fast.on('error', () => {});
    // The stalled follower sends its request and never reads a byte.
    const stalled = net.connect({ host: '127.0.0.1', port: server.port }, () => {
      stalled.pause();
      stalled.write(`GET ${EVENTS_PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    });
    stalled.on('error', () => {});

    let peak = memory(pid).rss;
    for (let i = 0; i < SMALL_PUSHES; i++) {
      await post(agent, server.port, '/api/push', JSON.stringify({ answer: `small ${i}` }));
      peak = Math.max(peak, memory(pid).rss);
    }
    const settleUntil = Date.now() + SETTLE_MS;
    while (Date.now() < settleUntil) {
      await sleep(20);
      peak = Math.max(peak, memory(pid).rss);
    }
    const end = memory(pid);
    fast.destroy();
    stalled.destroy();
    const mib = (kib) => Math.round((kib / 1024) * 10) / 10;
    console.log(
      JSON.stringify({
        stream: EVENTS_PATH,
        idle_rss_mib: mib(idle.rss),
        filled_rss_mib: mib(filled.rss),
        peak_rss_after_filling_mib: mib(peak),
        end_rss_mib: mib(end.rss),
        peak_over_filled: Math.round((peak / filled.rss) * 100) / 100,
        fast_follower_mib_received: mib(fastBytes / 1024),
      }),
    );
  } finally {
    agent.destroy();
    await stopServer(server);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

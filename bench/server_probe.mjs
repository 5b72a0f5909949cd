// What the memory benchmarks share: a server process's memory as Linux reports it,
// and one POST over a keep-alive agent.
import { readFileSync } from 'node:fs';
import http from 'node:http';

/** @param {number} pid @returns {{rss: number, hwm: number}} resident and peak resident set, KiB */
export function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { rss: field('VmRSS'), hwm: field('VmHWM') };
}

/** One POST with a keep-alive agent; resolves with the status code. */
export function post(agent, port, path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        path,
        method: 'POST',
        agent,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

// Main-thread cost of one `state` event on the display page, against the cost
// of JSON.parse alone on the same snapshot in the same page.
//
// For each board size it starts from a cleared board, pushes the finished
// answers, opens the page in Chromium and then streams one answer (same id,
// growing, streaming) at 50 pushes a second. The page's own script is left as
// it is: an init script wraps the listeners that app.js adds to EventSource, so
// every `state` event is timed from the outside.
//
// Usage: CORVELANTER_BIN=build/release/corvelanter node bench/browser_bench.mjs
// Prints one JSON object on stdout; diagnostics go to stderr. Environment:
//   BENCH_QUICK=1         a short run, for checking the tooling
//   BENCH_SIZES=100,200   other board sizes (the default is 10,50,100,200)
//   BENCH_PROFILE=FILE    a CPU profile (.cpuprofile) of the largest board's
//                         recorded events, with a summary on stderr
import { writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { launchBrowser, waitForCards, waitForStatus, WAIT_MS } from '../tests/e2e/support/browser.mjs';
import { api, push, startServer, stopServer } from '../tests/e2e/support/server.mjs';
import { makeAnswer } from './corpus/answers.mjs';

process.env.CORVELANTER_BIN ||= 'build/release/corvelanter';

const QUICK = process.env.BENCH_QUICK === '1';
const BOARD_SIZES = process.env.BENCH_SIZES ? process.env.BENCH_SIZES.split(',').map(Number) : [10, 50, 100, 200];
const ANSWER_BYTES = 4096;
const PUSHES_PER_SECOND = 50;
/** Pushes before recording starts, so the page's code is compiled and warm. */
const WARMUP_PUSHES = QUICK ? 10 : 25;
/** Recorded pushes per board size: 8 s at 50 a second, or 0.6 s in quick mode. */
const RECORDED_PUSHES = QUICK ? 30 : 400;
/** The whole run stops by itself after this long, whatever happens. */
const DEADLINE_MS = QUICK ? 120_000 : 600_000;
/**
 * The last line of the streamed answer, a paragraph of its own so that no
 * block before it (a closing code fence, say) can swallow it; no earlier piece
 * of the answer holds this text.
 */
const FINAL_MARK = '〔完〕';
const FINAL_TAIL = `\n\n${FINAL_MARK}`;
/**
 * The streamed card's question: the warm-up pushes carry a different one, so
 * the page can tell, from the card it has just drawn, which events to record.
 */
const LIVE_QUESTION = '请介绍一下你做过的高并发系统设计';
const WARMUP_QUESTION = `${LIVE_QUESTION}（预热）`;

/** BENCH_PROFILE=FILE: a CPU profile of the largest board's recorded events goes there. */
const PROFILE_PATH = process.env.BENCH_PROFILE || '';

const log = (...args) => console.error('browser_bench:', ...args);

/**
 * Installed before any page script runs. Wraps every `state` listener that the
 * page adds to an EventSource and times it (it parses, patches and renders).
 * When the newest card then shows the recorded question, the event counts: the
 * wrapper forces the style and layout work that the change left for the next
 * frame, times that, then times JSON.parse of the same event data.
 * @param {string} recordedQuestion
 */
function instrumentPage(recordedQuestion) {
  const bench = { samples: [] };
  Object.defineProperty(window, '__bench', { value: bench });
  const add = EventSource.prototype.addEventListener;
  EventSource.prototype.addEventListener = function (type, listener, options) {
    if (type !== 'state' || typeof listener !== 'function') return add.call(this, type, listener, options);
    const timed = function (event) {
      const t0 = performance.now();
      try {
        return listener.call(this, event);
      } finally {
        const t1 = performance.now();
        const shown = document.querySelector('#card-list > .card .question .text');
        if (shown?.textContent !== recordedQuestion) return;
        // Reading a layout property makes the engine do now the style and layout
        // it would otherwise do before the next paint; the work is the same.
        void document.documentElement.offsetHeight;
        const t2 = performance.now();
        JSON.parse(event.data);
        const t3 = performance.now();
        bench.samples.push([t1 - t0, t2 - t1, t3 - t2, event.data.length]);
      }
    };
    return add.call(this, type, timed, options);
  };
}

/**
 * The page's cumulative main-thread time in seconds: all tasks, and the parts
 * spent in script, style recalculation and layout.
 * @param {import('playwright-core').CDPSession} cdp
 */
async function mainThreadSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const get = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  return { task: get('TaskDuration'), script: get('ScriptDuration'), style: get('RecalcStyleDuration'), layout: get('LayoutDuration') };
}

/**
 * Self time per function of a sampled CPU profile, largest first.
 * @returns {Array<[string, number]>} "name url:line" and milliseconds
 */
function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const totals = new Map();
  const deltas = profile.timeDeltas ?? [];
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const where = url ? ` ${url.split('/').pop()}:${lineNumber + 1}` : '';
    const key = `${functionName || '(anonymous)'}${where}`;
    totals.set(key, (totals.get(key) ?? 0) + (deltas[i + 1] ?? 0) / 1000);
  });
  return [...totals].sort((a, b) => b[1] - a[1]);
}

/** The nearest-rank percentile of a list of numbers. */
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

const round = (v, digits = 3) => Number(v.toFixed(digits));

/**
 * Streams `answer` as `count` growing pieces at PUSHES_PER_SECOND, starting at
 * piece `from` of `total`. Returns when the last push was answered.
 */
async function streamPieces(server, answer, from, count, total) {
  const interval = 1000 / PUSHES_PER_SECOND;
  const start = performance.now();
  for (let k = 0; k < count; k++) {
    const due = start + k * interval;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait);
    const piece = from + k + 1;
    const text = piece === total ? answer + FINAL_TAIL : answer.slice(0, Math.ceil((answer.length * piece) / total));
    const question = piece > WARMUP_PUSHES ? LIVE_QUESTION : WARMUP_QUESTION;
    await push(server, { id: 'live', question, answer: text, streaming: true });
  }
  return (performance.now() - start) / 1000;
}

/**
 * Waits until the page shows the last piece of the streamed answer. A follower
 * that falls behind loses the snapshots that meet its full queue on the
 * server, the last one included, so the last piece is pushed again (the same
 * text, which still makes a new event) until the page has it.
 * @returns {Promise<number>} how many times it was pushed again
 */
async function waitForFinalPiece(page, server, answer) {
  for (let attempt = 0; attempt < 5; attempt++) {
    try {
      await page.waitForFunction(
        (mark) => document.querySelector('#card-list > .card .body')?.textContent.includes(mark),
        FINAL_MARK,
        // Polling every frame would add work to the main thread being measured.
        { timeout: 3000, polling: 100 },
      );
      return attempt;
    } catch {
      log('the last piece has not arrived yet; pushing it again');
      await push(server, { id: 'live', question: LIVE_QUESTION, answer: answer + FINAL_TAIL, streaming: true });
    }
  }
  throw new Error('the page never showed the last piece of the streamed answer');
}

/**
 * One board size: a board of `cards` cards, one of which streams.
 * @returns {Promise<object>} the row of the result table
 */
async function measure(browser, server, cards) {
  await api(server, '/api/clear');
  for (let i = 0; i < cards - 1; i++) {
    await push(server, { id: `done-${i}`, question: `第 ${i + 1} 个问题：如何设计一个${i % 2 ? '限流' : '缓存'}系统？`, answer: makeAnswer(ANSWER_BYTES, i), streaming: false });
  }
  const answer = makeAnswer(ANSWER_BYTES, 1000 + cards);
  const total = WARMUP_PUSHES + RECORDED_PUSHES;
  await push(server, { id: 'live', question: WARMUP_QUESTION, answer: answer.slice(0, 16), streaming: true });

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
  context.setDefaultTimeout(WAIT_MS);
  try {
    await context.addInitScript(instrumentPage, LIVE_QUESTION);
    // Cross-origin isolation of the document (added from outside, to the
    // document's reply only) gives performance.now() 5 µs steps instead of
    // 100 µs, which the small boards need.
    await context.route(`${server.origin}/`, async (route) => {
      const response = await route.fetch();
      await route.fulfill({
        response,
        headers: {
          ...response.headers(),
          'cross-origin-opener-policy': 'same-origin',
          'cross-origin-embedder-policy': 'require-corp',
        },
      });
    });
    const page = await context.newPage();
    await page.goto(`${server.origin}/`);
    await waitForStatus(page, 'online');
    await waitForCards(page, cards);
    const isolated = await page.evaluate(() => self.crossOriginIsolated);
    if (!isolated) log('warning: the page is not cross-origin isolated; timings have 0.1 ms steps');

    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const profiling = PROFILE_PATH && cards === BOARD_SIZES[BOARD_SIZES.length - 1];
    if (profiling) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    }

    await streamPieces(server, answer, 0, WARMUP_PUSHES, total);
    if (profiling) await cdp.send('Profiler.start');
    const before = await mainThreadSeconds(cdp);
    const seconds = await streamPieces(server, answer, WARMUP_PUSHES, RECORDED_PUSHES, total);
    const repeated = await waitForFinalPiece(page, server, answer);
    const samples = await page.evaluate(() => window.__bench.samples);
    const after = await mainThreadSeconds(cdp);
    if (profiling) {
      const { profile } = await cdp.send('Profiler.stop');
      writeFileSync(PROFILE_PATH, JSON.stringify(profile));
      log(`CPU profile of the ${cards}-card run written to ${PROFILE_PATH}; self time by function:`);
      for (const [name, ms] of selfTimes(profile).slice(0, 20)) log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
    }
    const shown = await page.evaluate(() => document.querySelectorAll('#card-list > .card').length);
    if (shown !== cards) throw new Error(`the page shows ${shown} cards, expected ${cards}`);

    if (samples.length === 0) throw new Error(`no streamed event reached the page of ${cards} cards`);
    const handler = samples.map((s) => s[0]);
    const layout = samples.map((s) => s[1]);
    const parse = samples.map((s) => s[2]);
    const snapshotKiB = percentile(samples.map((s) => s[3]), 50) / 1024;
    // Everything the page's main thread did while recording, per event, less the
    // extra JSON.parse that only the measurement adds.
    const extraParse = parse.reduce((a, b) => a + b, 0);
    const taskMs = (after.task - before.task) * 1000 - extraParse;
    log(`${cards} cards: ${samples.length} events recorded from ${RECORDED_PUSHES + repeated} pushes in ${seconds.toFixed(1)} s, ` +
      `snapshot ≈ ${snapshotKiB.toFixed(0)} K characters; main thread busy ${taskMs.toFixed(0)} ms ` +
      `(script ${((after.script - before.script) * 1000 - extraParse).toFixed(0)} ms, style ${((after.style - before.style) * 1000).toFixed(0)} ms, ` +
      `layout ${((after.layout - before.layout) * 1000).toFixed(0)} ms)`);
    const row = {
      cards,
      snapshot: `${Math.round(snapshotKiB)} K chars`,
      // A page that falls behind loses the snapshots that meet its full queue.
      events: `${samples.length} of ${RECORDED_PUSHES + repeated}`,
      event_p50_ms: round(percentile(handler, 50)),
      event_p99_ms: round(percentile(handler, 99)),
      json_parse_p50_ms: round(percentile(parse, 50)),
      json_parse_p99_ms: round(percentile(parse, 99)),
      layout_p50_ms: round(percentile(layout, 50)),
      layout_p99_ms: round(percentile(layout, 99)),
      main_thread_per_event_ms: round(taskMs / samples.length),
    };
    row.ratio = round(percentile(handler, 50) / percentile(parse, 50), 2);
    log(JSON.stringify(row));
    return row;
  } finally {
    await context.close();
  }
}

async function main() {
  const deadline = setTimeout(() => {
    log(`no result within ${DEADLINE_MS / 1000} s; giving up`);
    process.exit(2);
  }, DEADLINE_MS);
  deadline.unref();

  const server = await startServer();
  let browser;
  try {
    browser = await launchBrowser();
    log(`chromium ${browser.version()}, server on ${server.origin}, ${QUICK ? 'quick' : 'full'} run`);
    const rows = [];
    for (const cards of BOARD_SIZES) rows.push(await measure(browser, server, cards));
    const at200 = rows.find((r) => r.cards === 200);
    const result = {
      note:
        `Headless Chromium on the real server. The board holds N cards of ~4 KB Markdown answers (Chinese text, headings, ` +
        `lists, code, tables); one of them streams, growing, at ${PUSHES_PER_SECOND} pushes a second for ` +
        `${RECORDED_PUSHES / PUSHES_PER_SECOND} s after ${WARMUP_PUSHES} unrecorded pushes. An init script wraps the page's ` +
        `own EventSource \`state\` listener, unchanged, and times it with performance.now(): event_* is JSON.parse + patch + ` +
        `render of the changed card. Right after it, the wrapper forces the style recalculation and layout that the change ` +
        `left for the next frame by reading offsetHeight (layout_*, not in event_* nor in the ratio; paint is not included), ` +
        `then times JSON.parse of the same event data (json_parse_*); ratio = event p50 / JSON.parse p50. ` +
        `main_thread_per_event_ms is all main-thread task time (DevTools Performance metrics) over the recorded events, ` +
        `less the extra JSON.parse: it adds the browser's own reading of the event stream and the frame's pre-paint, paint ` +
        `and compositing. events counts the events the page handled; a page that falls behind loses the snapshots that ` +
        `meet its full queue on the server. The document is served cross-origin isolated (headers added from outside) ` +
        `so the timer has 5 µs steps. Server, browser and client share a busy 2-core machine: the figures are noisy.`,
      rows,
      summary: { ratio: at200 ? at200.ratio : null },
      plot: {
        x: rows.map((r) => r.cards),
        series: [
          { name: 'per event p50', values: rows.map((r) => r.event_p50_ms) },
          { name: 'JSON.parse p50', values: rows.map((r) => r.json_parse_p50_ms) },
        ],
        xLabel: 'cards on the board',
        yLabel: 'ms',
      },
    };
    process.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
  } finally {
    await browser?.close();
    await stopServer(server);
    clearTimeout(deadline);
  }
}

main().catch((error) => {
  log(error?.stack ?? String(error));
  process.exit(1);
});

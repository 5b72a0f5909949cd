// Main-thread cost of a streaming answer on the display page, by board size.
//
// For each board size it starts from a cleared board, pushes the finished
// answers (~4 KB of Markdown each), opens the page in Chromium and then streams
// one answer (same id, growing, streaming) at 50 pushes a second. The page's
// own script is left as it is: an init script wraps the listeners that app.js
// adds to EventSource, so every event is timed from the outside.
//
// Per board size it reports the fraction of the streamed pieces the page drew,
// the page's whole main-thread time per push (reading the stream, script,
// style, layout, paint), the handler time per event, and the bytes on the wire
// per streaming change. The targets compare 200 cards with 10 in the same run.
//
// Two more scenarios, in the same run:
// - growth: the main-thread time of one ~100-byte piece added to a streaming
//   answer of ~1 KB and of ~50 KB, pieces 100 ms apart (each drawn in a frame
//   of its own), for a mixed answer (prose, lists, tables and code) and for one
//   python code block, with code colouring on and off; the targets compare
//   50 KB with 1 KB, and colouring on with off. The end of the answer (the
//   piece that closes it) happens once per answer and is reported on its own,
//   not in the cost per piece. The single block is then checked against a
//   fresh page: the same runs in the same colours.
// - highlight: the main-thread time of opening a board of finished answers
//   with code (drawing every card and, when on, colouring every code block:
//   the worker has answered for all, and those near the screen are painted),
//   with code colouring on and off ("?highlight=off"), in fresh pages.
//
// Usage: CORVELANTER_BIN=build/release/corvelanter node bench/browser_bench.mjs
// Prints one JSON object on stdout; diagnostics go to stderr. Environment:
//   BENCH_QUICK=1         a short run, for checking the tooling
//   BENCH_SIZES=10,200    other board sizes (the default is 10,50,100,200)
//   BENCH_STREAM=whole    the page follows the stream of whole boards (`state`
//                         events) instead of the change stream, for comparison
//   BENCH_PROFILE=FILE    a CPU profile (.cpuprofile) of the largest board's
//                         recorded events, with a summary on stderr
//   BENCH_SCENARIOS=growth,highlight   only these of sizes, growth, highlight
//                         (the default is all three)
//   BENCH_HIGHLIGHT_RUNS=N  page openings per mode in the highlight scenario
//   BENCH_GROWTH_RUNS=N   measurements per growth case (the median is kept)
//   BENCH_SIZE_RUNS=N     measurements per board size (the median is kept)
//   BENCH_GROWTH_KINDS=code  only these of mixed, code in the growth scenario
//   BENCH_DEVICE=phone    the growth and highlight pages as a mid-range phone:
//                         390x844, touch, mobile layout, and the CPU slowed 4x
//                         through CDP Emulation.setCPUThrottlingRate (the setting
//                         of Lighthouse's mobile runs); growth then also reports
//                         the long tasks (over 50 ms) seen while pieces arrive
import { writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { launchBrowser, waitForCards, waitForStatus, WAIT_MS } from '../tests/e2e/support/browser.mjs';
import { api, push, startServer, stopServer } from '../tests/e2e/support/server.mjs';
import { makeAnswer } from './corpus/answers.mjs';

process.env.CORVELANTER_BIN ||= 'build/release/corvelanter';

const QUICK = process.env.BENCH_QUICK === '1';
const BOARD_SIZES = process.env.BENCH_SIZES ? process.env.BENCH_SIZES.split(',').map(Number) : [10, 50, 100, 200];
const STREAM = process.env.BENCH_STREAM === 'whole' ? 'whole' : 'changes';
const ANSWER_BYTES = 4096;
const PUSHES_PER_SECOND = 50;
/** Pushes before recording starts, so the page's code is compiled and warm. */
const WARMUP_PUSHES = QUICK ? 10 : 25;
/** Recorded pushes per board size: 8 s at 50 a second, or 0.6 s in quick mode. */
const RECORDED_PUSHES = QUICK ? 30 : 400;
/** The whole run stops by itself after this long, whatever happens. */
const DEADLINE_MS = QUICK ? 240_000 : 900_000;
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

/** growth: the answer sizes the pieces are added to, in UTF-8 bytes. */
const GROWTH_BASE_BYTES = [1024, 50 * 1024];
/** growth: the size of one piece, and how many are recorded at each size. */
const GROWTH_PIECE_BYTES = 100;
const GROWTH_PIECES = QUICK ? 10 : 40;
/** growth: the gap that docs/api.md recommends between pushes, so that each piece has a frame of its own. */
const GROWTH_GAP_MS = 100;
/** growth: the answers streamed; each at every base size, colouring on and off. */
const GROWTH_KINDS = process.env.BENCH_GROWTH_KINDS ? process.env.BENCH_GROWTH_KINDS.split(',') : ['mixed', 'code'];
/** growth: how many times each case is measured (the median is kept). */
const GROWTH_RUNS = Number(process.env.BENCH_GROWTH_RUNS) || (QUICK ? 1 : 3);
/** highlight: cards on the board, and page openings per mode (the median is kept). */
const HIGHLIGHT_CARDS = QUICK ? 20 : 100;
const HIGHLIGHT_RUNS = Number(process.env.BENCH_HIGHLIGHT_RUNS) || (QUICK ? 1 : 5);
/** sizes: how many times each board size is measured, in turn; the run with the median time is kept. */
const SIZE_RUNS = Number(process.env.BENCH_SIZE_RUNS) || (QUICK ? 1 : 3);
const SCENARIOS = new Set((process.env.BENCH_SCENARIOS || 'sizes,growth,highlight').split(','));

/**
 * The device the measured pages stand for: the desktop display, or a mid-range
 * phone (BENCH_DEVICE=phone), whose CPU Lighthouse's mobile runs take as 4x
 * slower than the machine's.
 */
const DEVICE = process.env.BENCH_DEVICE === 'phone' ? 'phone' : 'desktop';
const PHONE_CPU_SLOWDOWN = 4;
/** A long task, as the browser's Long Tasks API counts it. */
const LONG_TASK_MS = 50;

/** @returns {import('playwright-core').BrowserContextOptions} */
function deviceContextOptions() {
  if (DEVICE === 'phone')
    return {
      viewport: { width: 390, height: 844 },
      isMobile: true,
      hasTouch: true,
      deviceScaleFactor: 2,
      timezoneId: 'UTC',
    };
  return { viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' };
}

/** Installed before any page script: notes every long task, for readLongTasks. */
function watchLongTasks() {
  const seen = [];
  Object.defineProperty(window, '__longTasks', { value: seen });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) seen.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
}

/**
 * The long tasks the page had between two of its own times (performance.now()).
 * @param {import('playwright-core').Page} page
 * @returns {Promise<number[]>} their durations in ms
 */
function readLongTasks(page, from, to) {
  return page.evaluate(
    ([a, b]) => window.__longTasks.filter(([start]) => start >= a && start < b).map(([, duration]) => duration),
    [from, to],
  );
}

/**
 * Installed before any page script runs. Wraps every listener that the page
 * adds to an EventSource for the events that carry the board (`change`,
 * `board`, `state`) and times it (it parses, applies and renders). When the
 * newest card then shows the recorded question, the event counts: the wrapper
 * forces the style and layout work that the change left for the next frame and
 * times that too. For a `change` it notes the bytes the event took on the
 * wire: the event's lines in UTF-8.
 * @param {string} recordedQuestion
 */
function instrumentPage(recordedQuestion) {
  const bench = { samples: [] };
  Object.defineProperty(window, '__bench', { value: bench });
  const encoder = new TextEncoder();
  const add = EventSource.prototype.addEventListener;
  EventSource.prototype.addEventListener = function (type, listener, options) {
    if (!['change', 'board', 'state'].includes(type) || typeof listener !== 'function')
      return add.call(this, type, listener, options);
    const timed = function (event) {
      const t0 = performance.now();
      try {
        return listener.call(this, event);
      } finally {
        const t1 = performance.now();
        const shown = document.querySelector('#card-list > .card .question .text');
        if (shown?.textContent === recordedQuestion) {
          // Reading a layout property makes the engine do now the style and layout
          // it would otherwise do before the next paint; the work is the same.
          void document.documentElement.offsetHeight;
          const t2 = performance.now();
          const bytes = type === 'change' ? encoder.encode(`event: change\ndata: ${event.data}\n\n`).length : 0;
          bench.samples.push([type, t1 - t0, t2 - t1, event.data.length, bytes]);
        }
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
  return {
    task: get('TaskDuration'),
    script: get('ScriptDuration'),
    style: get('RecalcStyleDuration'),
    layout: get('LayoutDuration'),
  };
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
async function streamPieces(server, id, answer, from, count, total) {
  const interval = 1000 / PUSHES_PER_SECOND;
  const start = performance.now();
  for (let k = 0; k < count; k++) {
    const due = start + k * interval;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait);
    const piece = from + k + 1;
    const text = piece === total ? answer + FINAL_TAIL : answer.slice(0, Math.ceil((answer.length * piece) / total));
    const question = piece > WARMUP_PUSHES ? LIVE_QUESTION : WARMUP_QUESTION;
    await push(server, { id, question, answer: text, streaming: true });
  }
  return (performance.now() - start) / 1000;
}

/**
 * Waits until the page shows the last piece of the streamed answer. A follower
 * of whole boards that falls behind loses the snapshots that meet its full
 * queue on the server, the last one included, so the last piece is pushed
 * again (the same text, which still makes a new event) until the page has it.
 * @returns {Promise<number>} how many times it was pushed again
 */
async function waitForFinalPiece(page, server, id, answer) {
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
      await push(server, { id, question: LIVE_QUESTION, answer: answer + FINAL_TAIL, streaming: true });
    }
  }
  throw new Error('the page never showed the last piece of the streamed answer');
}

/**
 * One board size: a board of `cards` cards, one of which streams.
 * @returns {Promise<object>} the row of the result table
 */
async function measure(browser, server, cards, run = 0) {
  await api(server, '/api/clear');
  for (let i = 0; i < cards - 1; i++) {
    await push(server, {
      id: `done-${i}`,
      question: `第 ${i + 1} 个问题：如何设计一个${i % 2 ? '限流' : '缓存'}系统？`,
      answer: makeAnswer(ANSWER_BYTES, i),
      streaming: false,
    });
  }
  const answer = makeAnswer(ANSWER_BYTES, 1000 + cards);
  const total = WARMUP_PUSHES + RECORDED_PUSHES;
  // An id of its own per board: the server refuses further pieces of an answer
  // that was still streaming when the board was cleared.
  const id = `live-${cards}-${run}`;
  await push(server, { id, question: WARMUP_QUESTION, answer: answer.slice(0, 16), streaming: true });

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
  context.setDefaultTimeout(WAIT_MS);
  try {
    await context.addInitScript(instrumentPage, LIVE_QUESTION);
    if (STREAM === 'whole') {
      // The page asks for the change stream; it gets the stream of whole boards.
      await context.route(
        (url) => url.pathname === '/api/events' && url.search === '?changes=1',
        (route) => route.continue({ url: `${server.origin}/api/events` }),
      );
    }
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

    await streamPieces(server, id, answer, 0, WARMUP_PUSHES, total);
    if (profiling) await cdp.send('Profiler.start');
    const before = await mainThreadSeconds(cdp);
    const seconds = await streamPieces(server, id, answer, WARMUP_PUSHES, RECORDED_PUSHES, total);
    const repeated = await waitForFinalPiece(page, server, id, answer);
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
    const pushes = RECORDED_PUSHES + repeated;
    const handler = samples.map((x) => x[1]);
    const layout = samples.map((x) => x[2]);
    const changeBytes = samples.filter((x) => x[0] === 'change').map((x) => x[4]);
    const boardChars = samples.filter((x) => x[0] !== 'change').map((x) => x[3]);
    const taskMs = (after.task - before.task) * 1000;
    const { json: board } = await api(server, '/api/state');
    const live = board.items.find((item) => item.id === id);
    const itemBytes = Buffer.byteLength(JSON.stringify(live));
    log(
      `${cards} cards: ${samples.length} events drawn from ${pushes} pushes in ${seconds.toFixed(1)} s ` +
        `(${changeBytes.length} changes, ${boardChars.length} whole boards); main thread busy ${taskMs.toFixed(0)} ms ` +
        `(script ${((after.script - before.script) * 1000).toFixed(0)} ms, style ${((after.style - before.style) * 1000).toFixed(0)} ms, ` +
        `layout ${((after.layout - before.layout) * 1000).toFixed(0)} ms)`,
    );
    const row = {
      cards,
      // Each handled event drew the newest piece it carried; a follower of whole
      // boards that falls behind loses the snapshots that meet its full queue.
      drawn: `${samples.length} of ${pushes}`,
      drawn_pct: round((100 * Math.min(samples.length, pushes)) / pushes, 1),
      main_thread_per_push_ms: round(taskMs / pushes),
      event_p50_ms: round(percentile(handler, 50)),
      event_p99_ms: round(percentile(handler, 99)),
      layout_p50_ms: round(percentile(layout, 50)),
      layout_p99_ms: round(percentile(layout, 99)),
      change_bytes_p50: changeBytes.length ? percentile(changeBytes, 50) : null,
      change_bytes_max: changeBytes.length ? Math.max(...changeBytes) : null,
      whole_board_chars_p50: boardChars.length ? percentile(boardChars, 50) : null,
      live_item_json_bytes: itemBytes,
    };
    log(JSON.stringify(row));
    return row;
  } finally {
    await context.close();
  }
}

/**
 * sizes: every board size SIZE_RUNS times, the sizes in turn (so a change in the
 * machine's load falls on all alike); per size the row of the median run, with
 * every run's main-thread time per push.
 */
async function measureAllSizes(browser, server) {
  /** @type {Map<number, object[]>} */
  const runs = new Map(BOARD_SIZES.map((cards) => [cards, []]));
  for (let run = 0; run < SIZE_RUNS; run++) {
    for (const cards of BOARD_SIZES) runs.get(cards).push(await measure(browser, server, cards, run));
  }
  return BOARD_SIZES.map((cards) => {
    const rows = runs.get(cards);
    const sorted = [...rows].sort((a, b) => a.main_thread_per_push_ms - b.main_thread_per_push_ms);
    return { ...sorted[Math.floor((sorted.length - 1) / 2)], runs_ms: rows.map((r) => r.main_thread_per_push_ms) };
  });
}

/**
 * The longest prefix of `text` of at most `bytes` UTF-8 bytes, cut between
 * characters.
 * @param {string} text
 * @param {number} bytes
 */
function prefixOfBytes(text, bytes) {
  let used = 0;
  let end = 0;
  for (const ch of text) {
    const size = Buffer.byteLength(ch);
    if (used + size > bytes) break;
    used += size;
    end += ch.length;
  }
  return text.slice(0, end);
}

/**
 * A fresh page of the board, online, with a CDP session for its metrics.
 * @param {string} [query] added to the page's address
 */
async function openMeasuredPage(browser, server, query = '') {
  const context = await browser.newContext(deviceContextOptions());
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(watchLongTasks);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  if (DEVICE === 'phone') await cdp.send('Emulation.setCPUThrottlingRate', { rate: PHONE_CPU_SLOWDOWN });
  await page.goto(`${server.origin}/${query}`);
  await waitForStatus(page, 'online');
  return { context, page, cdp };
}

/**
 * Waits until no code block on the page waits for its colours.
 * @param {import('playwright-core').Page} page
 */
async function waitForNoPendingColours(page) {
  await page.evaluate(async () => {
    window.__codeHighlight = await import('./code-highlight.js');
  });
  // Synchronous: a predicate that returns a promise counts as true at once.
  await page.waitForFunction(() => window.__codeHighlight.pendingHighlights() === 0, null, {
    timeout: 60_000,
    polling: 100,
  });
}

/**
 * One python code block of about `bytes` UTF-8 bytes, as a model writes a long
 * answer that is all code: functions with docstrings, loops and comments.
 * @param {number} bytes
 */
function makeCodeAnswer(bytes) {
  let code = '';
  for (let i = 0; Buffer.byteLength(code) < bytes; i++) {
    code +=
      `def handle_${i}(request, retries=${i % 5}):\n` +
      `    """Handle request ${i}, retrying on timeouts."""\n` +
      `    for attempt in range(retries + 1):\n` +
      `        try:\n` +
      `            return request.send(timeout=${(i % 9) + 1}.5)  # seconds\n` +
      `        except TimeoutError as e:\n` +
      `            log.warning("attempt %d failed: %s", attempt, e)\n` +
      `    raise RuntimeError(f"request {request.id} gave up")\n\n`;
  }
  return `\`\`\`python\n${code}`;
}

/**
 * The card's HTML and the coloured runs of its code blocks ("block name
 * start-end", sorted), once no block waits for colours.
 * @param {import('playwright-core').Page} page
 */
async function settledRuns(page) {
  await waitForNoPendingColours(page);
  // The parts of a long block take or drop their colours as the observer
  // reports them near the screen, a frame or two after the drawing.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(() => {
    const codes = [...document.querySelectorAll('#card-list pre.code-block > code')];
    // Offsets into a block's whole text, which may lie in several text nodes
    // and, in a long block, in several parts.
    const offsetIn = (code, node, offset) => {
      const before = document.createRange();
      before.setStart(code, 0);
      before.setEnd(node, offset);
      return before.toString().length;
    };
    const runs = [];
    for (const [name, highlight] of CSS.highlights) {
      for (const range of highlight) {
        const at = codes.findIndex((code) => code.contains(range.startContainer));
        if (at >= 0)
          runs.push(
            `${at} ${name} ${offsetIn(codes[at], range.startContainer, range.startOffset)}-${offsetIn(codes[at], range.endContainer, range.endOffset)}`,
          );
      }
    }
    // The card's elements as well: the same HTML, as the renderer makes it.
    return [document.querySelector('#card-list > .card .body')?.innerHTML ?? '', ...runs.sort()];
  });
}

/**
 * growth: main-thread time per ~100-byte piece added to a streaming answer of
 * `baseBytes`, pieces GROWTH_GAP_MS apart; for the code answer with colouring
 * on, whether the live card's colours are a fresh page's at the end.
 * @param {{kind: string, colouring: boolean}} mode
 * @returns {Promise<object>} the row of the growth table
 */
async function measureGrowth(browser, server, baseBytes, { kind, colouring }) {
  await api(server, '/api/clear');
  const warmup = 5;
  const size = baseBytes + (warmup + GROWTH_PIECES + 2) * GROWTH_PIECE_BYTES;
  const answer = kind === 'code' ? makeCodeAnswer(size) : makeAnswer(size, 2000 + baseBytes);
  const pieceAt = (k) => prefixOfBytes(answer, baseBytes + k * GROWTH_PIECE_BYTES);
  // The code block is closed before the mark, so the mark is a paragraph of its own.
  const finalTail = kind === 'code' ? `\n\`\`\`${FINAL_TAIL}` : FINAL_TAIL;
  const id = `grow-${kind}-${colouring ? 'on' : 'off'}-${baseBytes}-${growthSerial++}`;
  const question = `增长 ${baseBytes}`;
  await push(server, { id, question, answer: pieceAt(0), streaming: true });
  const { context, page, cdp } = await openMeasuredPage(browser, server, colouring ? '' : '?highlight=off');
  try {
    await waitForCards(page, 1);
    const sendPieces = async (from, count, last) => {
      const start = performance.now();
      for (let k = 0; k < count; k++) {
        const wait = start + k * GROWTH_GAP_MS - performance.now();
        if (wait > 0) await sleep(wait);
        const text = pieceAt(from + k + 1);
        const final = last && k === count - 1;
        await push(server, { id, answer: final ? text + finalTail : text, streaming: !final });
      }
    };
    await sendPieces(0, warmup, false);
    await sleep(GROWTH_GAP_MS);
    const before = await mainThreadSeconds(cdp);
    const piecesFrom = await page.evaluate(() => performance.now());
    await sendPieces(warmup, GROWTH_PIECES, false);
    // The last piece's drawing, and its colouring answer, come within the gap.
    await sleep(GROWTH_GAP_MS);
    const after = await mainThreadSeconds(cdp);
    const piecesTo = await page.evaluate(() => performance.now());
    const longTasks = await readLongTasks(page, piecesFrom, piecesTo);
    // The end of the answer, measured on its own: it happens once per answer
    // (the fence closes, the answer is announced, a grown block is coloured
    // whole once more), however many pieces came before it.
    await sendPieces(warmup + GROWTH_PIECES, 1, true);
    await page.waitForFunction(
      (mark) => document.querySelector('#card-list > .card .body')?.textContent.includes(mark),
      FINAL_MARK,
      { timeout: WAIT_MS, polling: 100 },
    );
    await sleep(GROWTH_GAP_MS);
    if (colouring) await waitForNoPendingColours(page);
    const ended = await mainThreadSeconds(cdp);
    const codeBlocks = await page.evaluate(() => document.querySelectorAll('#card-list pre.code-block').length);
    const row = {
      kind,
      colouring: colouring ? 'on' : 'off',
      answer_kb: round(Buffer.byteLength(pieceAt(warmup)) / 1024, 1),
      pieces: GROWTH_PIECES,
      code_blocks: codeBlocks,
      main_thread_per_piece_ms: round(((after.task - before.task) * 1000) / GROWTH_PIECES),
      script_per_piece_ms: round(((after.script - before.script) * 1000) / GROWTH_PIECES),
      layout_per_piece_ms: round(((after.layout - before.layout) * 1000) / GROWTH_PIECES),
      end_of_answer_ms: round((ended.task - after.task) * 1000, 1),
      // Long tasks while the pieces arrived, the pauses between them included.
      long_tasks: longTasks.length,
      long_task_max_ms: longTasks.length ? round(Math.max(...longTasks), 1) : 0,
    };
    if (kind === 'code' && colouring) {
      const live = await settledRuns(page);
      const fresh = await openMeasuredPage(browser, server);
      try {
        await waitForCards(fresh.page, 1);
        const again = await settledRuns(fresh.page);
        row.coloured_runs = live.length - 1;
        row.live_equals_fresh = live.length === again.length && live.every((r, i) => r === again[i]);
      } finally {
        await fresh.context.close();
      }
    }
    log(`growth: ${JSON.stringify(row)}`);
    return row;
  } finally {
    await context.close();
  }
}

let growthSerial = 0;

/**
 * growth: every kind, size and colouring, GROWTH_RUNS times in turn (so a change
 * in the machine's load falls on all alike), reduced to the medians.
 * @returns {Promise<object[]>} one row per case, with the runs' figures
 */
async function measureAllGrowth(browser, server) {
  /** @type {Map<string, object[]>} */
  const runs = new Map();
  for (let run = 0; run < GROWTH_RUNS; run++) {
    for (const kind of GROWTH_KINDS) {
      for (const colouring of [true, false]) {
        for (const bytes of GROWTH_BASE_BYTES) {
          const key = `${kind} ${colouring} ${bytes}`;
          if (!runs.has(key)) runs.set(key, []);
          runs.get(key).push(await measureGrowth(browser, server, bytes, { kind, colouring }));
        }
      }
    }
  }
  return [...runs.values()].map((rows) => {
    const per = rows.map((r) => r.main_thread_per_piece_ms);
    const median = (key) =>
      round(
        percentile(
          rows.map((r) => r[key]),
          50,
        ),
      );
    return {
      ...rows[0],
      main_thread_per_piece_ms: median('main_thread_per_piece_ms'),
      script_per_piece_ms: median('script_per_piece_ms'),
      layout_per_piece_ms: median('layout_per_piece_ms'),
      end_of_answer_ms: round(
        percentile(
          rows.map((r) => r.end_of_answer_ms),
          50,
        ),
        1,
      ),
      long_tasks: median('long_tasks'),
      long_task_max_ms: round(Math.max(...rows.map((r) => r.long_task_max_ms)), 1),
      runs_ms: per,
      ...(rows[0].live_equals_fresh === undefined ? {} : { live_equals_fresh: rows.every((r) => r.live_equals_fresh) }),
    };
  });
}

/**
 * growth: the ratios the targets read, from the table.
 * @param {object[]} growth
 */
function growthRatios(growth) {
  const at = (kind, colouring, kb) =>
    growth.find(
      (r) => r.kind === kind && r.colouring === colouring && (kb === 1 ? r.answer_kb < 10 : r.answer_kb >= 10),
    );
  const ratio = (a, b) => (a && b ? round(a.main_thread_per_piece_ms / b.main_thread_per_piece_ms, 2) : null);
  /** @type {Record<string, number | null>} */
  const out = {};
  for (const kind of GROWTH_KINDS) {
    for (const colouring of ['on', 'off'])
      out[`${kind}_${colouring}_50kb_over_1kb`] = ratio(at(kind, colouring, 50), at(kind, colouring, 1));
    out[`${kind}_50kb_on_over_off`] = ratio(at(kind, 'on', 50), at(kind, 'off', 50));
  }
  return out;
}

/**
 * highlight: the main-thread time of opening a board of HIGHLIGHT_CARDS
 * finished answers with code, with code colouring on or off, in a fresh page:
 * from the start of the page until every card is drawn and (when on) every code
 * block coloured.
 * @param {boolean} on
 */
async function openBoardOnce(browser, server, on) {
  const { context, page, cdp } = await openMeasuredPage(browser, server, on ? '' : '?highlight=off');
  try {
    await waitForCards(page, HIGHLIGHT_CARDS);
    if (on) await waitForNoPendingColours(page);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const { task } = await mainThreadSeconds(cdp);
    return task * 1000;
  } finally {
    await context.close();
  }
}

/** highlight: the median main-thread time of opening the board, colouring off and on. */
async function measureHighlightCost(browser, server) {
  await api(server, '/api/clear');
  for (let i = 0; i < HIGHLIGHT_CARDS; i++) {
    await push(server, {
      id: `hl-${i}`,
      question: `第 ${i + 1} 题`,
      answer: makeAnswer(ANSWER_BYTES, 3000 + i),
      streaming: false,
    });
  }
  const off = [];
  const on = [];
  // Alternating, so a change in the machine's load falls on both alike.
  for (let run = 0; run < HIGHLIGHT_RUNS; run++) {
    off.push(await openBoardOnce(browser, server, false));
    on.push(await openBoardOnce(browser, server, true));
  }
  const result = {
    cards: HIGHLIGHT_CARDS,
    runs: HIGHLIGHT_RUNS,
    open_board_ms_off: round(percentile(off, 50), 1),
    open_board_ms_on: round(percentile(on, 50), 1),
  };
  result.on_over_off = round(result.open_board_ms_on / result.open_board_ms_off, 3);
  log(
    `highlight: ${JSON.stringify(result)} (off ${off.map((v) => v.toFixed(0)).join(', ')}; on ${on.map((v) => v.toFixed(0)).join(', ')})`,
  );
  return result;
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
    log(`chromium ${browser.version()}, server on ${server.origin}, ${QUICK ? 'quick' : 'full'} run, ${DEVICE}`);
    if (DEVICE === 'phone' && SCENARIOS.has('sizes')) log('the board-size rows stay on the desktop page');
    const rows = [];
    if (SCENARIOS.has('sizes')) rows.push(...(await measureAllSizes(browser, server)));
    const growth = [];
    if (SCENARIOS.has('growth')) growth.push(...(await measureAllGrowth(browser, server)));
    const highlight = SCENARIOS.has('highlight') ? await measureHighlightCost(browser, server) : null;
    const at200 = rows.find((r) => r.cards === 200);
    const at10 = rows.find((r) => r.cards === 10);
    const result = {
      note:
        `Headless Chromium on the real server, the page on the ${STREAM === 'whole' ? 'stream of whole boards' : 'change stream'}. ` +
        `The board holds N cards of ~4 KB Markdown answers (Chinese text, headings, lists, code, tables); one of them ` +
        `streams, growing, at ${PUSHES_PER_SECOND} pushes a second for ${RECORDED_PUSHES / PUSHES_PER_SECOND} s after ` +
        `${WARMUP_PUSHES} unrecorded pushes. drawn counts the events whose piece the page applied to the card; ` +
        `main_thread_per_push_ms is all main-thread task time (DevTools Performance metrics: reading the stream, script, ` +
        `style, layout, paint) over the recorded pushes. An init script wraps the page's own EventSource listeners, ` +
        `unchanged, and times them (event_*); right after each, it forces the style and layout the change left for the ` +
        `next frame by reading offsetHeight (layout_*). change_bytes_* are the bytes of each change event on the wire ` +
        `(its lines in UTF-8), live_item_json_bytes the streamed item's JSON at the end. Server, browser and client ` +
        `share a busy 2-core machine: the figures are noisy. growth: one answer streams ~${GROWTH_PIECE_BYTES}-byte ` +
        `pieces ${GROWTH_GAP_MS} ms apart from ~1 KB and from ~50 KB (${GROWTH_PIECES} recorded pieces each, after 5 ` +
        `unrecorded), a mixed answer and one python code block, colouring on and off; main_thread_per_piece_ms is all ` +
        `main-thread task time over them, the median of ${GROWTH_RUNS} runs taken in turn (runs_ms); the piece that ends ` +
        `the answer (it closes the block, is announced and, with colouring, has its grown block coloured whole once ` +
        `more) happens once per answer and is measured on its own (end_of_answer_ms); live_equals_fresh ` +
        `compares the streamed block's coloured runs with those of a fresh page of the same board. highlight: a board of ` +
        `${HIGHLIGHT_CARDS} finished ~4 KB answers with code opened in a fresh page, all main-thread task time until every ` +
        `card is drawn and, with colouring on, the worker has answered for every code block; the median of ${HIGHLIGHT_RUNS} openings each, ` +
        `on and off ("?highlight=off") alternating.`,
      device:
        DEVICE === 'phone'
          ? `phone: growth and highlight pages at 390x844, touch, mobile layout, CPU slowed ${PHONE_CPU_SLOWDOWN}x (CDP Emulation.setCPUThrottlingRate); long_tasks counts tasks over ${LONG_TASK_MS} ms while the pieces arrive (median of the runs), long_task_max_ms the longest in any run`
          : 'desktop: 1280x900',
      size_runs: SIZE_RUNS,
      rows,
      growth,
      highlight,
      summary: {
        stream: STREAM,
        drawn_pct_at_200: at200 ? at200.drawn_pct : null,
        main_thread_ratio_200_to_10:
          at200 && at10 ? round(at200.main_thread_per_push_ms / at10.main_thread_per_push_ms, 2) : null,
        change_bytes_max_at_200: at200 ? at200.change_bytes_max : null,
        ...growthRatios(growth),
        main_thread_per_piece_ratio_50kb_to_1kb: growthRatios(growth).mixed_on_50kb_over_1kb ?? null,
        code_live_equals_fresh: growth.find((r) => r.live_equals_fresh !== undefined)?.live_equals_fresh ?? null,
        highlight_open_board_on_over_off: highlight ? highlight.on_over_off : null,
      },
      plot: {
        x: rows.map((r) => r.cards),
        series: [
          { name: 'main thread per push', values: rows.map((r) => r.main_thread_per_push_ms) },
          { name: 'handler p50', values: rows.map((r) => r.event_p50_ms) },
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

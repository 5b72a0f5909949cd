// The example clients in examples/ against the real server: the board they leave,
// the growing pieces the page sees on the way, the card number they print, how
// their pushers pace and finish a card, and how they stop when the display is
// paused, cleared, behind a token or not there.
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { CardPusher, Display } from '../../examples/stream-answer.mjs';
import { readEvents } from './support/event-reader.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/**
 * Debian's own Python, for which scripts/setup.sh installs python3-httpx; a python3
 * found first on PATH (pyenv, a virtual environment) may lack httpx.
 */
const PYTHON = process.env.CORVELANTER_PYTHON || (existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3');

/** Every example, as a user would start it: the base URL is its one argument. */
const CLIENTS = [
  { name: 'Python', command: PYTHON, script: 'examples/stream_answer.py', idPrefix: 'example-py-' },
  { name: 'Python httpx', command: PYTHON, script: 'examples/stream_answer_httpx.py', idPrefix: 'example-httpx-' },
  { name: 'Node.js', command: process.execPath, script: 'examples/stream-answer.mjs', idPrefix: 'example-js-' },
];

const QUESTION = '讲讲 TCP 的三次握手';
/** A client streams for a few seconds; this bounds a hung one. */
const CLIENT_TIMEOUT_MS = 30000;
/** Bounds every wait on the event stream. */
const WAIT_MS = 15000;
const POLL_MS = 20;

/** @type {import('./support/server.mjs').Server} */
let server;

beforeEach(async () => {
  server = await startServer();
});

afterEach(async () => {
  await stopServer(server);
});

/**
 * Starts a client; the result comes when it ends.
 * @param {{command: string, script: string}} client
 * @param {string[]} args
 * @returns {Promise<{code: number | null, stdout: string, stderr: string}>}
 */
function runClient(client, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(client.command, [client.script, ...args], { cwd: repoRoot, stdio: ['ignore', 'pipe', 'pipe'] });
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
  /** @type {any[]} */
  const boards = [];
  const reader = await readEvents(`${origin}/api/events`, ({ event, data }) => {
    if (event === 'state' && data !== undefined) boards.push(JSON.parse(data));
  });
  const followed = {
    boards,
    /** Waits until some board satisfies the predicate; fails after WAIT_MS. */
    async waitFor(predicate, what) {
      for (let i = 0; i * POLL_MS < WAIT_MS && !boards.some(predicate); i++) {
        await new Promise((r) => setTimeout(r, POLL_MS));
      }
      assert.ok(boards.some(predicate), `no board showed ${what}`);
    },
    stop: reader.stop,
  };
  // The first event is the board at the time of subscribing: once it is here, the
  // stream is open and every later change will arrive.
  await followed.waitFor(() => true, 'the first board');
  return followed;
}

/** The client's card on a board, or undefined. */
const cardOf = (client, board) => board.items.find((i) => i.id?.startsWith(client.idPrefix));

test('each example streams one answer in growing pieces under one id, finishes it and prints its own number', async () => {
  const finished = [];
  // One after the other on one server (subtests would each get a server of their own).
  for (const client of CLIENTS) {
    const followed = await followBoards(server.origin);
    const running = runClient(client, [server.origin]);
    // Another question arrives while the answer streams: the board's counter moves
    // past the example's card, whose number must stay the card's own.
    await followed.waitFor((b) => cardOf(client, b)?.streaming, `${client.name}'s streaming card`);
    await push(server, { question: '插进来的问题', answer: '插进来的回答' });
    const run = await running;
    assert.equal(run.code, 0, `${client.name}: ${run.stderr}`);

    const { json: board } = await api(server, '/api/state');
    const item = cardOf(client, board);
    assert.ok(item, `${client.name} left no card`);
    assert.equal(item.question, QUESTION);
    assert.equal(item.streaming, undefined, 'the last push ends the stream');
    assert.match(item.answer, /^## 三次握手\n/);
    assert.match(item.answer, /```\n$/);
    assert.equal(run.stdout, `已推送 ${item.id}（卡片 #${item.index}）\n`, client.name);
    assert.ok(board.sequence > item.index, 'the counter moved on while the card streamed');
    finished.push(item);

    // What followers saw of this id while it streamed: a first placeholder, then
    // ever longer beginnings of the final answer, all under the one item.
    await followed.waitFor((b) => cardOf(client, b) && !cardOf(client, b).streaming, 'the finished card');
    await followed.stop();
    // (Boards that other changes brought repeat the card as it was: counted once.)
    const seen = followed.boards.map((b) => b.items.find((i) => i.id === item.id)).filter(Boolean);
    const streaming = seen
      .filter((i) => i.streaming)
      .map((i) => i.answer)
      .filter((answer, k, all) => k === 0 || answer !== all[k - 1]);
    assert.ok(streaming.length >= 5, `${client.name}: only ${streaming.length} streaming states were seen`);
    // Every piece begins the final answer, so a clear can tell its later pieces apart.
    const pieces = streaming;
    for (const [k, answer] of pieces.entries()) {
      assert.ok(item.answer.startsWith(answer), `piece ${k} is not a beginning of the answer: ${answer}`);
      if (k > 0) assert.ok(answer.length > pieces[k - 1].length, `piece ${k} did not grow`);
    }
    assert.ok(
      followed.boards.every((b) => b.items.filter((i) => i.id === item.id).length <= 1),
      client.name,
    );
  }
  // Every client streams the same text.
  assert.ok(finished.every((item) => item.answer === finished[0].answer));
});

/**
 * One card driven through a pusher with a clock and timers the test sets. Each step
 * happens at `at` ms, after the timers due by then have fired (a `wait` step only
 * lets them fire); `shows` is the card on the board right after it.
 */
const PACING_STEPS = [
  { at: 0, update: '三', shows: { answer: '三', streaming: true } }, // the first text goes at once
  { at: 40, update: '三次', shows: { answer: '三', streaming: true } }, // within 100 ms: held back
  { at: 99, update: '三次握', shows: { answer: '三', streaming: true } },
  { at: 100, wait: true, shows: { answer: '三次握', streaming: true } }, // the newest text, once due, with no update
  { at: 130, update: '三次握手', shows: { answer: '三次握', streaming: true } },
  { at: 250, update: '三次握手：', shows: { answer: '三次握手', streaming: true } }, // the trailing push came at 200
  { at: 400, update: '三次握手：S', shows: { answer: '三次握手：S', streaming: true } }, // due again: at once
  { at: 410, update: '三次握手：SY', shows: { answer: '三次握手：S', streaming: true } },
  { at: 420, finish: '三次握手：SYN', shows: { answer: '三次握手：SYN', streaming: false } }, // never held back
  { at: 1000, wait: true, shows: { answer: '三次握手：SYN', streaming: false } }, // no trailing push after it
];
/** finish() pushes even when the text is what the card shows already. */
const FINISH_SAME_STEPS = [
  { at: 0, update: '全文', shows: { answer: '全文', streaming: true } },
  { at: 1, finish: '全文', shows: { answer: '全文', streaming: false } },
];

/**
 * Runs the steps through a Python example's CardPusher (imported from its file)
 * and returns the card as the board showed it after each step, and the number the
 * pusher took for it. Its timers are the test's: each fires, in the driver's own
 * thread, once the clock has passed its time.
 */
const PYTHON_PACING_DRIVER = String.raw`
import asyncio, inspect, json, sys, urllib.request
sys.path.insert(0, "examples")
module = __import__(sys.argv[1])
base, card_id, steps = sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
clock = [0.0]
timers = []

class Timer:
    def __init__(self, delay, callback):
        self.due, self.callback, self.cancelled = clock[0] + delay, callback, False
        timers.append(self)
    def cancel(self):
        self.cancelled = True

def card():
    with urllib.request.urlopen(base + "/api/state") as response:
        items = json.load(response)["items"]
    item = next((i for i in items if i.get("id") == card_id), None)
    return item and {"question": item["question"], "answer": item["answer"],
                     "streaming": item.get("streaming", False), "index": item["index"]}

async def maybe(result):
    return await result if inspect.isawaitable(result) else result

async def drive(display):
    pusher = module.CardPusher(display, card_id, "问题", clock=lambda: clock[0], timer=Timer)
    shown = []
    for step in steps:
        for timer in sorted((t for t in timers if t.due <= step["at"] / 1000), key=lambda t: t.due):
            timers.remove(timer)
            if not timer.cancelled:
                clock[0] = timer.due
                await maybe(timer.callback())
        clock[0] = step["at"] / 1000
        if "restart" in step:
            # The test restarts the display, then says so on standard input.
            print("restart", flush=True)
            sys.stdin.readline()
        elif "update" in step:
            await maybe(pusher.update(step["update"]))
        elif "finish" in step:
            await maybe(pusher.finish(step["finish"]))
        shown.append(card())
    return {"shown": shown, "number": pusher.number}

async def main():
    if inspect.iscoroutinefunction(module.CardPusher.update):
        import httpx
        async with httpx.AsyncClient(trust_env=False) as client:
            return await drive(module.Display(client, base))
    return await drive(module.Display(base))

print(json.dumps(asyncio.run(main())))
`;

/**
 * The same through the Node.js example's CardPusher, in this process.
 * @param {string} origin
 * @param {string} id
 * @param {object[]} steps
 * @param {() => Promise<void>} [restart] called at a restart step
 */
async function driveNodePusher(origin, id, steps, restart) {
  let clock = 0;
  /** @type {{due: number, fn: () => Promise<void>, cancelled: boolean}[]} */
  let timers = [];
  const schedule = (ms, fn) => {
    const timer = { due: clock + ms, fn, cancelled: false };
    timers.push(timer);
    return { cancel: () => (timer.cancelled = true) };
  };
  const pusher = new CardPusher(new Display(origin), id, '问题', { now: () => clock, schedule });
  const shown = [];
  for (const step of steps) {
    const due = timers.filter((t) => t.due <= step.at).sort((a, b) => a.due - b.due);
    timers = timers.filter((t) => !due.includes(t));
    for (const timer of due.filter((t) => !t.cancelled)) {
      clock = timer.due;
      await timer.fn();
    }
    clock = step.at;
    if ('restart' in step) await restart?.();
    else if ('update' in step) await pusher.update(step.update);
    else if ('finish' in step) await pusher.finish(step.finish);
    const item = (await api(server, '/api/state')).json.items.find((i) => i.id === id);
    shown.push(
      item && { question: item.question, answer: item.answer, streaming: item.streaming ?? false, index: item.index },
    );
  }
  return { shown, number: pusher.number };
}

/**
 * @param {string} moduleName
 * @param {string} origin
 * @param {string} id
 * @param {object[]} steps
 * @param {() => Promise<void>} [restart] called when the driver reaches a restart step
 */
async function drivePythonPusher(moduleName, origin, id, steps, restart) {
  const child = spawn(PYTHON, ['-c', PYTHON_PACING_DRIVER, moduleName, origin, id, JSON.stringify(steps)], {
    cwd: repoRoot,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  let restarts = Promise.resolve();
  child.stdout.on('data', (c) => {
    stdout += c.toString('utf8');
    // The driver waits on its standard input after saying "restart".
    while (stdout.startsWith('restart\n')) {
      stdout = stdout.slice('restart\n'.length);
      restarts = restarts.then(async () => {
        await restart?.();
        child.stdin.write('\n');
      });
    }
  });
  child.stderr.on('data', (c) => (stderr += c.toString('utf8')));
  const timer = setTimeout(() => child.kill('SIGKILL'), CLIENT_TIMEOUT_MS);
  const code = await new Promise((resolve) => child.once('close', resolve));
  clearTimeout(timer);
  await restarts;
  assert.equal(code, 0, stderr);
  return JSON.parse(stdout);
}

/**
 * A burst of updates, then a pause, through a Python example's CardPusher with its
 * own clock and timers: prints whether the board showed the burst's last text
 * before finish() was called, then finishes.
 */
const PYTHON_PAUSE_DRIVER = String.raw`
import asyncio, inspect, json, sys, time, urllib.request
sys.path.insert(0, "examples")
module = __import__(sys.argv[1])
base, card_id, burst, bound_s = sys.argv[2], sys.argv[3], json.loads(sys.argv[4]), float(sys.argv[5])

def shows(text):
    with urllib.request.urlopen(base + "/api/state") as response:
        items = json.load(response)["items"]
    return any(i.get("id") == card_id and i["answer"] == text and i.get("streaming") for i in items)

async def maybe(result):
    return await result if inspect.isawaitable(result) else result

async def drive(display):
    pusher = module.CardPusher(display, card_id, "问题")
    for text in burst:
        await maybe(pusher.update(text))
    # The pause: no update, only looks at the board, for at most bound_s.
    started = time.monotonic()
    seen = shows(burst[-1])
    while not seen and time.monotonic() - started < bound_s:
        await asyncio.sleep(0.02)
        seen = shows(burst[-1])
    await maybe(pusher.finish(burst[-1] + "。"))
    return {"seen": seen}

async def main():
    if inspect.iscoroutinefunction(module.CardPusher.update):
        import httpx
        async with httpx.AsyncClient(trust_env=False) as client:
            return await drive(module.Display(client, base))
    return await drive(module.Display(base))

print(json.dumps(asyncio.run(main())))
`;

/** Bounds the pause: far longer than the 100 ms interval, so only a missing trailing push fails. */
const PAUSE_BOUND_MS = 5000;
const POLL_PAUSE_MS = 20;

async function burstNodePusher(origin, id, burst) {
  const pusher = new CardPusher(new Display(origin), id, '问题');
  for (const text of burst) await pusher.update(text);
  const shows = async () =>
    (await api(server, '/api/state')).json.items.some((i) => i.id === id && i.answer === burst.at(-1) && i.streaming);
  let seen = await shows();
  for (let i = 0; !seen && i * POLL_PAUSE_MS < PAUSE_BOUND_MS; i++) {
    await new Promise((r) => setTimeout(r, POLL_PAUSE_MS));
    seen = await shows();
  }
  await pusher.finish(`${burst.at(-1)}。`);
  return { seen };
}

async function burstPythonPusher(moduleName, origin, id, burst) {
  const run = await runClient({ command: PYTHON, script: '-c' }, [
    PYTHON_PAUSE_DRIVER,
    moduleName,
    origin,
    id,
    JSON.stringify(burst),
    String(PAUSE_BOUND_MS / 1000),
  ]);
  assert.equal(run.code, 0, run.stderr);
  return JSON.parse(run.stdout);
}

const PUSHERS = [
  {
    name: 'Python',
    drive: (...a) => drivePythonPusher('stream_answer', ...a),
    burst: (...a) => burstPythonPusher('stream_answer', ...a),
  },
  {
    name: 'Python httpx',
    drive: (...a) => drivePythonPusher('stream_answer_httpx', ...a),
    burst: (...a) => burstPythonPusher('stream_answer_httpx', ...a),
  },
  { name: 'Node.js', drive: driveNodePusher, burst: burstNodePusher },
];

test('each pusher pushes at most every 100 ms, the newest text once due, and always the final one', async () => {
  for (const pusher of PUSHERS) {
    for (const [k, steps] of [PACING_STEPS, FINISH_SAME_STEPS].entries()) {
      const id = `pacing-${k}-${pusher.name.replace(/\W/g, '')}`;
      // Another card first, so the number is not the count of cards by chance.
      await push(server, { answer: '别的卡片' });
      const { shown, number } = await pusher.drive(server.origin, id, steps);
      for (const [i, step] of steps.entries()) {
        assert.deepEqual(
          { answer: shown[i].answer, streaming: shown[i].streaming },
          step.shows,
          `${pusher.name}, steps ${k}, at ${step.at} ms`,
        );
      }
      assert.equal(number, shown[0].index, `${pusher.name}: the number of its own card`);
    }
  }
});

/**
 * The display restarted between two pushes of one answer: the new display makes the
 * card anew from the next push, question included.
 */
const RESTART_STEPS = [
  { at: 0, update: '三次', shows: { question: '问题', answer: '三次', streaming: true } },
  { at: 50, restart: true, shows: undefined }, // the new display starts empty
  { at: 200, update: '三次握手', shows: { question: '问题', answer: '三次握手', streaming: true } },
  { at: 210, finish: '三次握手。', shows: { question: '问题', answer: '三次握手。', streaming: false } },
];

test('after a restart of the display in the middle of an answer, each pusher keeps the question on the card', async () => {
  const port = server.port;
  const restart = async () => {
    await stopServer(server);
    server = await startServer({ port });
  };
  for (const pusher of PUSHERS) {
    const id = `restart-${pusher.name.replace(/\W/g, '')}`;
    const { shown } = await pusher.drive(server.origin, id, RESTART_STEPS, restart);
    for (const [i, step] of RESTART_STEPS.entries()) {
      const card = shown[i] && { question: shown[i].question, answer: shown[i].answer, streaming: shown[i].streaming };
      assert.deepEqual(card ?? undefined, step.shows, `${pusher.name}, at ${step.at} ms`);
    }
  }
});

test('after a burst of tokens and a pause, each pusher brings the display up to the newest text', async () => {
  const burst = ['三', '三次', '三次握', '三次握手', '三次握手：'];
  for (const pusher of PUSHERS) {
    const id = `burst-${pusher.name.replace(/\W/g, '')}`;
    const { seen } = await pusher.burst(server.origin, id, burst);
    assert.ok(seen, `${pusher.name}: the display stayed behind during the pause`);
    const item = (await api(server, '/api/state')).json.items.find((i) => i.id === id);
    assert.deepEqual([item.answer, item.streaming], ['三次握手：。', undefined], pusher.name);
  }
});

test('each example stops with a plain message and a failure status when the display is paused', async () => {
  const { json } = await api(server, '/api/control', { accepting: false });
  assert.equal(json.accepting, false);
  for (const client of CLIENTS) {
    const run = await runClient(client, [server.origin]);
    assert.equal(run.code, 1, `${client.name}: ${run.stdout}${run.stderr}`);
    assert.equal(run.stderr, '显示端没有接收 (paused): 显示端已暂停接收\n', client.name);
  }
  const { json: board } = await api(server, '/api/state');
  assert.deepEqual(board.items, [], 'the health check came first: nothing was pushed');
});

test('each example stops when the display is cleared under its streaming card, and the card stays gone', async () => {
  for (const client of CLIENTS) {
    const followed = await followBoards(server.origin);
    const running = runClient(client, [server.origin]);
    await followed.waitFor((b) => cardOf(client, b)?.streaming, `${client.name}'s streaming card`);
    await api(server, '/api/clear');
    const run = await running;
    await followed.stop();
    assert.equal(run.code, 1, `${client.name}: ${run.stdout}${run.stderr}`);
    assert.equal(run.stderr, '显示端没有接收 (cleared): 显示端已清屏，该回答不再显示\n', client.name);
    const shown = followed.boards.findIndex((b) => cardOf(client, b));
    const cleared = followed.boards.findIndex((b, k) => k > shown && b.items.length === 0);
    assert.ok(cleared > shown, 'the clear was seen');
    assert.ok(
      followed.boards.slice(cleared).every((b) => !cardOf(client, b)),
      `${client.name}'s card came back`,
    );
  }
});

test('each example finishes its card with what there is when generation fails', async () => {
  for (const client of CLIENTS) {
    const run = await runClient(client, ['--fail-after', '30', server.origin]);
    assert.equal(run.code, 1, `${client.name}: ${run.stdout}${run.stderr}`);
    assert.match(run.stderr, /^生成失败，卡片已结束: 模型在第 \d+ 个字符处中断\n$/, client.name);
    const item = cardOf(client, (await api(server, '/api/state')).json);
    assert.ok(item, `${client.name} left no card`);
    assert.equal(item.streaming, undefined, `${client.name}: the card was finished`);
    assert.match(item.answer, /^## 三次握手\n\n1\. 客户端[\s\S]*\n\n（生成中断）$/, client.name);
  }
});

test('behind a token, each example streams with the address that carries it and is refused without', async () => {
  const token = 'examples-Token_0123456789';
  const guarded = await startServer({ args: ['-token', token] });
  try {
    for (const client of CLIENTS) {
      // Without the token, and with one from an earlier start: each says what to type.
      const refusals = [
        {
          given: guarded.origin,
          says:
            '显示端设了访问口令：请在地址末尾加上 /<访问口令>，即输入控制台“局域网显示页”那一行的完整地址，' +
            `形如 ${guarded.origin}/<访问口令>`,
        },
        {
          given: `${guarded.origin}/old-Token_0123456789`,
          says:
            '地址里的访问口令不对（用 -token=auto 启动的显示端每次启动都换口令）：' +
            '请输入控制台“局域网显示页”那一行现在的完整地址',
        },
      ];
      for (const { given, says } of refusals) {
        const refused = await runClient(client, [given]);
        assert.equal(refused.code, 1, `${client.name}: ${refused.stdout}${refused.stderr}`);
        assert.equal(refused.stderr, `显示端拒绝了请求 (HTTP 401): 需要访问口令\n${says}\n`, `${client.name} ${given}`);
      }

      // The address as the page shows it, with its trailing slash: the slash is not
      // doubled before /api/push (which the display would answer with a 307).
      const run = await runClient(client, [`${guarded.origin}/${token}/`]);
      assert.equal(run.code, 0, `${client.name}: ${run.stderr}`);
    }
    const board = await (await fetch(`${guarded.origin}/${token}/api/state`)).json();
    assert.deepEqual(
      board.items.map((i) => [i.id.replace(/\d+$/, ''), i.streaming ?? false, i.index]),
      [
        ['example-js-', false, 3],
        ['example-httpx-', false, 2],
        ['example-py-', false, 1],
      ],
    );
  } finally {
    await stopServer(guarded);
  }
});

test('each example stops with a plain message when nothing listens at the address', async () => {
  // A port that was free a moment ago: nothing listens there now.
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
  for (const client of CLIENTS) {
    const run = await runClient(client, [`http://127.0.0.1:${port}`]);
    assert.equal(run.code, 1, `${client.name}: ${run.stdout}${run.stderr}`);
    assert.match(run.stderr, new RegExp(`^无法连接显示端 http://127\\.0\\.0\\.1:${port}: .+\\n$`), client.name);
  }
});

test('each example explains itself with --help and refuses a wrong command line', async () => {
  for (const client of CLIENTS) {
    const help = await runClient(client, ['--help']);
    assert.equal(help.code, 0, `${client.name}: ${help.stderr}`);
    assert.equal(help.stderr, '', client.name);
    for (const part of ['--fail-after', '--id', '局域网显示页', '/TOKEN']) assert.ok(help.stdout.includes(part), part);

    for (const args of [[], ['a', 'b'], ['--fail-after', 'x', server.origin]]) {
      const wrong = await runClient(client, args);
      assert.equal(wrong.code, 2, `${client.name} ${args.join(' ')}: ${wrong.stderr}`);
      assert.doesNotMatch(wrong.stderr, /Traceback|at .+\.mjs:\d+/, client.name);
    }
  }
  const { json: board } = await api(server, '/api/state');
  assert.deepEqual(board.items, []);
});

test('each example hints at the base URL when given no scheme, the push endpoint or an address from the page', async () => {
  const notBase = '请输入显示端地址，即控制台“局域网显示页”那一行（推送接口 /api/push 由示例自己加上），这里应是: ';
  const noScheme = '地址要以 http:// 开头：请输入控制台“局域网显示页”那一行的完整地址，这里应是: ';
  const hostPort = server.origin.slice('http://'.length);
  const cases = [
    { given: `${server.origin}/api/push`, says: notBase + server.origin },
    { given: `${server.origin}/api/push/`, says: notBase + server.origin },
    { given: `${server.origin}/Tok_en-1/api/push`, says: `${notBase}${server.origin}/Tok_en-1` },
    { given: `${server.origin}/index.html`, says: notBase + server.origin },
    { given: `${server.origin}/Tok_en-1/index.html`, says: `${notBase}${server.origin}/Tok_en-1` },
    { given: `${server.origin}/?x=1`, says: notBase + server.origin },
    { given: hostPort, says: noScheme + server.origin },
    { given: `${hostPort}/Tok_en-1/`, says: `${noScheme}${server.origin}/Tok_en-1` },
    { given: `${hostPort}/api/push`, says: noScheme + server.origin },
    { given: `localhost:${server.port}`, says: `${noScheme}http://localhost:${server.port}` },
    { given: `//${hostPort}`, says: noScheme + server.origin },
  ];
  for (const client of CLIENTS) {
    for (const c of cases) {
      const run = await runClient(client, [c.given]);
      assert.equal(run.code, 2, `${client.name} ${c.given}: ${run.stdout}${run.stderr}`);
      assert.equal(run.stderr, `地址不对: ${c.given}\n${c.says}\n`, `${client.name} ${c.given}`);
    }
  }
  const { json: board } = await api(server, '/api/state');
  assert.deepEqual(board.items, [], 'nothing was sent');
});

test('the httpx example explains itself without httpx installed, and says how to get it', async () => {
  // -S leaves out site-packages, where python3-httpx and pip put httpx; -c checks
  // first that this really is a Python without it.
  const probe = await runClient({ command: PYTHON, script: '-S' }, ['-c', 'import httpx']);
  assert.notEqual(probe.code, 0, 'httpx is importable even with -S: the test would prove nothing');
  const client = { command: PYTHON, script: '-S' };
  const help = await runClient(client, ['examples/stream_answer_httpx.py', '--help']);
  assert.equal(help.code, 0, help.stderr);
  assert.equal(help.stderr, '');
  assert.ok(help.stdout.includes('--fail-after'));
  const run = await runClient(client, ['examples/stream_answer_httpx.py', server.origin]);
  assert.equal(run.code, 1, run.stdout + run.stderr);
  assert.equal(run.stderr, '需要 httpx: pip install httpx（Debian/Ubuntu: apt install python3-httpx）\n');
});

#!/usr/bin/env node
// Streams one answer to corvelanter the way an interview assistant does.
//
//     node stream-answer.mjs http://192.168.1.5:10087
//     node stream-answer.mjs http://192.168.1.5:10087/TOKEN     (display started with -token)
//
// It checks that the display is there and accepting, then streams an answer from a
// simulated model (tokens at an uneven pace) through CardPusher: the card is pushed
// at most every 100 ms, and the newest text reaches it within 100 ms also while the
// model pauses; it is always finished with "streaming": false, also when generation
// fails. Copy CardPusher and checkHealth
// (and the types) into your assistant; everything else stands in for your model.
//
// Node.js 18 or newer (built-in fetch and util.parseArgs), no packages.
// See docs/api.md for the API.

import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

/**
 * The body of POST /api/push.
 * @typedef {object} PushRequest
 * @property {string} [id] up to 128 of A-Z a-z 0-9 . _ : -; later pushes with the same id update the card
 * @property {string} [question] shown as plain text; needed only with the first push
 * @property {string} answer the whole answer so far (Markdown), not the new piece
 * @property {number} [index] the card's number; 0 or left out: the board's next number
 * @property {boolean} [streaming] true while the answer grows; the last push sends false
 */

/**
 * The reply to a push, status 200: taken (ok true), or refused because the display
 * is paused or was cleared while this card streamed (ok false, with a reason).
 * @typedef {object} PushReply
 * @property {boolean} ok
 * @property {boolean} accepted
 * @property {boolean} [updated] with ok: true when a card with this id was changed in place
 * @property {number} sequence the board's counter of new cards, after this push
 * @property {string} [receivedAt] with ok: when the card was made (RFC 3339)
 * @property {'paused' | 'cleared' | string} [reason] without ok: why the card is not shown
 * @property {string} [message] without ok: the reason, for the user to read
 */

/**
 * The reply to GET /api/health.
 * @typedef {object} HealthReply
 * @property {boolean} ok
 * @property {string} app "corvelanter"
 * @property {string} version
 * @property {boolean} accepting false while the display user has paused new questions
 * @property {number} sequence
 * @property {number} subscribers open event streams (display pages)
 * @property {string[]} addresses the display's LAN addresses, best first
 */

/**
 * The reply to a refused request: status 400 (a fault in the body), 401 (the token is
 * missing or wrong), 405 (the wrong method), 409 (nothing to undo), 429 (too many
 * wrong tokens: wait `Retry-After` seconds) or 503 (no place for an event stream:
 * wait `Retry-After` seconds). A 408 (the body came too slowly) is plain text.
 * @typedef {object} ErrorReply
 * @property {false} ok
 * @property {string} error
 */

const QUESTION = '讲讲 TCP 的三次握手';
const ANSWER =
  '## 三次握手\n\n' +
  '1. 客户端发送 **SYN**，带上自己的初始序号。\n' +
  '2. 服务端回复 **SYN-ACK**：确认客户端的序号，并带上自己的初始序号。\n' +
  '3. 客户端再发 **ACK**，确认服务端的序号，连接建立。\n\n' +
  '为什么是三次：双方都要确认*对方能收到自己的序号*，两次不够，四次多余。\n\n' +
  '```text\nclient -> SYN      -> server\nclient <- SYN-ACK  <- server\nclient -> ACK      -> server\n```\n';
/** What the card shows when generation broke off; the reader sees the answer is cut. */
const INTERRUPTED_NOTE = '\n\n（生成中断）';
/**
 * The display redraws the whole card on every push: about ten a second is as smooth
 * as a reader can follow, and more costs the display dearly on a full board.
 */
export const PUSH_INTERVAL_MS = 100;
const TIMEOUT_MS = 5000;

/** The display will not show this answer; the message says why. */
export class Stop extends Error {}

/** The display's API at one base URL (with the token's path, if any). */
export class Display {
  /** @param {string} baseUrl */
  constructor(baseUrl) {
    // The page's address ends in "/": kept, "/api/push" after it would make
    // "//api/push", which the display answers with a redirect (307) that is not
    // followed for a POST here.
    this.baseUrl = baseUrl.replace(/\/+$/, '');
  }

  /**
   * @param {string} path
   * @param {PushRequest} [body] sent with POST; GET without it
   */
  async request(path, body) {
    /** @type {Response} */
    let response;
    try {
      response = await fetch(this.baseUrl + path, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(TIMEOUT_MS),
      });
    } catch (error) {
      throw new Stop(`无法连接显示端 ${this.baseUrl}: ${error.cause?.code ?? error.cause?.message ?? error.message}`);
    }
    const text = await response.text();
    if (response.status !== 200) {
      /** @type {string} */
      let detail = text.trim();
      try {
        detail = /** @type {ErrorReply} */ (JSON.parse(text)).error ?? detail;
      } catch {
        // not JSON: shown as it came
      }
      throw new Stop(refusalMessage(this.baseUrl, response.status, detail));
    }
    return JSON.parse(text);
  }

  /** @returns {Promise<HealthReply>} */
  health() {
    return this.request('/api/health');
  }

  /**
   * @param {PushRequest} item
   * @returns {Promise<PushReply>}
   */
  push(item) {
    return this.request('/api/push', item);
  }
}

/**
 * What to tell the user of a refused request; for a 401, also what to type.
 * @param {string} baseUrl
 * @param {number} status
 * @param {string} detail
 */
export function refusalMessage(baseUrl, status, detail) {
  const message = `显示端拒绝了请求 (HTTP ${status}): ${detail}`;
  if (status !== 401) return message;
  const url = new URL(baseUrl);
  if (url.pathname.replace(/\//g, '') !== '') {
    return (
      `${message}\n地址里的访问口令不对（用 -token=auto 启动的显示端每次启动都换口令）：` +
      '请输入控制台“局域网显示页”那一行现在的完整地址'
    );
  }
  return (
    `${message}\n显示端设了访问口令：请在地址末尾加上 /<访问口令>，即输入控制台“局域网显示页”那一行的完整地址，` +
    `形如 ${url.protocol}//${url.host}/<访问口令>`
  );
}

/**
 * Stops unless a corvelanter that accepts new questions answers at the address.
 * @param {Display} display
 */
export async function checkHealth(display) {
  const health = await display.health();
  if (health.app !== 'corvelanter') throw new Stop(`${display.baseUrl} 不是 corvelanter 显示端`);
  // Keep the question in your own history; the pause is the display user's call.
  if (!health.accepting) throw new Stop('显示端没有接收 (paused): 显示端已暂停接收');
  return health;
}

/**
 * Starts a timer that calls `fn` after `ms` milliseconds, unless cancelled first.
 * @typedef {(ms: number, fn: () => Promise<void>) => {cancel: () => void}} Schedule
 */

/** @type {Schedule} */
const scheduleTimer = (ms, fn) => {
  const timer = setTimeout(fn, ms);
  return { cancel: () => clearTimeout(timer) };
};

/**
 * Pushes one growing answer as one card.
 *
 * update(text) pushes the whole text so far, but at most once per interval: text
 * that arrives sooner is pushed when the interval is over (a trailing push), so the
 * display shows the newest text within one interval also while the model pauses.
 * Pushes go one at a time, in order. finish(text) always pushes the final text with
 * "streaming": false, so the caret stops. Once the display refuses the card (paused
 * before it was made, or cleared while it streamed), nothing more is pushed and Stop
 * is thrown, by the call that pushed or, for a trailing push, by the next call.
 */
export class CardPusher {
  /**
   * @param {Display} display
   * @param {string} id
   * @param {string} question
   * @param {{intervalMs?: number, now?: () => number, schedule?: Schedule}} [options]
   *   now: a monotonic clock in milliseconds; schedule: starts the trailing push's timer
   */
  constructor(
    display,
    id,
    question,
    { intervalMs = PUSH_INTERVAL_MS, now = () => performance.now(), schedule = scheduleTimer } = {},
  ) {
    this.display = display;
    this.id = id;
    this.question = question;
    this.intervalMs = intervalMs;
    this.now = now;
    this.schedule = schedule;
    /** @type {number | null} the card's own number ("#7"), once the display made it */
    this.number = null;
    this.refused = false;
    /** @type {number | null} */
    this.pushedAt = null;
    /** @type {string | null} the newest text, not pushed yet */
    this.pending = null;
    /** @type {{cancel: () => void} | null} the trailing push's timer */
    this.timer = null;
    /** @type {Promise<void>} the pushes so far, one after the other */
    this.sending = Promise.resolve();
    /** @type {Error | null} a trailing push's failure, not yet thrown */
    this.failure = null;
  }

  /** @param {string} text the whole answer so far */
  async update(text) {
    this.#throwFailure();
    if (this.refused) return;
    this.pending = text;
    const wait = this.pushedAt === null ? 0 : this.pushedAt + this.intervalMs - this.now();
    if (wait <= 0) return this.#flush();
    if (this.timer === null) {
      const timer = this.schedule(wait, async () => {
        if (this.timer !== timer) return; // cancelled: a push went meanwhile
        this.timer = null;
        try {
          await this.#flush();
        } catch (error) {
          this.failure = /** @type {Error} */ (error);
        }
      });
      this.timer = timer;
    }
  }

  /** @param {string} text the final answer */
  async finish(text) {
    this.#cancelTimer();
    this.pending = null;
    // After the push in flight, so the final text is the last to arrive.
    await this.sending;
    if (this.refused) return this.#throwFailure();
    this.failure = null; // the final push tells whether the display is still there
    const run = this.#push(text, false);
    this.sending = run.catch(() => {});
    await run;
  }

  /** Pushes the newest text, after the push in flight. */
  #flush() {
    this.#cancelTimer();
    const text = this.pending;
    this.pending = null;
    if (text === null) return this.sending;
    this.pushedAt = this.now();
    const run = this.sending.then(() => (this.refused ? undefined : this.#push(text, true)));
    this.sending = run.catch(() => {});
    return run;
  }

  #cancelTimer() {
    this.timer?.cancel();
    this.timer = null;
  }

  #throwFailure() {
    const failure = this.failure;
    this.failure = null;
    if (failure) throw failure;
  }

  /**
   * @param {string} answer
   * @param {boolean} streaming
   */
  async #push(answer, streaming) {
    /** @type {PushRequest} */
    // The question goes with every push: a display restarted while the answer
    // streams makes the card anew from a later push, and shows the question only if
    // that push carries it. On a card that has it, it changes nothing.
    const item = { id: this.id, question: this.question, answer, streaming };
    const reply = await this.display.push(item);
    if (!reply.ok) {
      // "paused", "cleared", or anything newer: the card is not shown, and pushing
      // it again will not change that.
      this.refused = true;
      throw new Stop(`显示端没有接收 (${reply.reason}): ${reply.message}`);
    }
    // A new card takes the board's next number: the counter right after it was
    // made. Later replies carry the counter as it is then, which questions pushed
    // meanwhile have moved on.
    if (!reply.updated && this.number === null) this.number = reply.sequence;
  }
}

/** The simulated model broke off. */
export class GenerationFailed extends Error {}

/**
 * Yields the answer in pieces of one to six characters at an uneven pace, as a
 * model does: mostly quick, now and then a pause. Pieces are cut by code points, so
 * none ends inside a surrogate pair.
 * @param {string} answer
 * @param {number} [failAfter] throw GenerationFailed once this many characters came out
 * @returns {AsyncGenerator<string>}
 */
async function* simulatedTokens(answer, failAfter) {
  const chars = Array.from(answer);
  const pauses = [5, 10, 20, 40, 150];
  for (let at = 0; at < chars.length;) {
    if (failAfter !== undefined && at >= failAfter) throw new GenerationFailed(`模型在第 ${at} 个字符处中断`);
    const size = 1 + Math.floor(Math.random() * 6);
    await sleep(pauses[Math.floor(Math.random() * pauses.length)]);
    yield chars.slice(at, at + size).join('');
    at += size;
  }
}

/**
 * @param {Display} display
 * @param {string} id
 * @param {number} [failAfter]
 */
async function streamAnswer(display, id, failAfter) {
  await checkHealth(display);
  const pusher = new CardPusher(display, id, QUESTION);
  let answer = '';
  /** @type {unknown} what stopped the generation, if anything did */
  let failure;
  let completed = false;
  try {
    for await (const piece of simulatedTokens(ANSWER, failAfter)) {
      answer += piece;
      await pusher.update(answer);
    }
    completed = true;
  } catch (error) {
    failure = error;
  }
  // Also when generation failed or a push was refused: the card is finished with
  // what there is, so its caret never blinks on.
  try {
    await pusher.finish(answer + (completed ? '' : INTERRUPTED_NOTE));
  } catch (error) {
    if (completed || !(error instanceof Stop)) throw error; // else the first failure is the one to report
  }
  if (!completed) throw failure;
  return pusher;
}

/** An access token's characters; "api" begins the API's paths, never a token. */
const isTokenSegment = (/** @type {string} */ segment) => segment !== 'api' && /^[A-Za-z0-9_-]+$/.test(segment);

/**
 * The display speaks plain http; "192.168.1.5:10087" without it is no URL at all
 * (or, as "localhost:10087", one of the scheme "localhost:").
 */
const HTTP_SCHEME = /^https?:\/\//i;
/** What stands where http:// should: another scheme, or only the slashes. */
const OTHER_SCHEME = /^(?:[A-Za-z][A-Za-z0-9+.-]*:)?\/\//;

/**
 * The base URL that `url` (with a scheme) points into: the scheme, host and port,
 * then the access token when its path begins with one.
 * @param {URL} url
 */
function baseUrlOf(url) {
  const segments = url.pathname.split('/').filter(Boolean);
  const token = segments.length > 0 && isTokenSegment(segments[0]) ? `/${segments[0]}` : '';
  return `${url.protocol}//${url.host}${token}`;
}

/**
 * A display's base URL is the scheme, host and port, then at most the access token.
 * Anything else is a slip worth a hint: no http:// in front, the push endpoint
 * itself, or an address copied from the page.
 * @param {string} url
 * @returns {string | null} null when `url` has the form of a base URL; else a hint,
 *   for the user to read, with the base URL to type instead
 */
export function baseUrlHint(url) {
  if (!HTTP_SCHEME.test(url)) {
    /** @type {URL} */
    let fixed;
    try {
      fixed = new URL(`http://${url.replace(OTHER_SCHEME, '')}`);
    } catch {
      return null; // not a URL at all: the request says so
    }
    return (
      `地址不对: ${url}\n地址要以 http:// 开头：请输入控制台“局域网显示页”那一行的完整地址，` +
      `这里应是: ${baseUrlOf(fixed)}`
    );
  }
  /** @type {URL} */
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return null; // not a URL at all: the request says so
  }
  const base = baseUrlOf(parsed);
  if (!parsed.search && !parsed.hash && url.replace(/\/+$/, '').toLowerCase() === base.toLowerCase()) return null;
  return (
    `地址不对: ${url}\n请输入显示端地址，即控制台“局域网显示页”那一行（推送接口 /api/push 由示例自己加上），` +
    `这里应是: ${base}`
  );
}

const USAGE = `用法: node stream-answer.mjs [--id ID] [--fail-after N] BASE_URL

把一个模拟生成的回答流式推送到 corvelanter 显示端（每 100 毫秒最多推送一次，最后以 streaming:false 结束）。

  BASE_URL          显示端地址，即控制台“局域网显示页”那一行，例如 http://192.168.1.5:10087
                    （显示端设置了 -token 时带上口令：http://192.168.1.5:10087/TOKEN）
  --id ID           卡片 id（默认按时间生成）；同一 id 的推送更新同一张卡片
  --fail-after N    模拟模型在输出 N 个字符后出错，演示卡片仍会被结束
  -h, --help        显示本帮助
`;

/**
 * @param {string[]} argv the arguments after the script's path
 * @returns {Promise<number>} the exit status
 */
export async function main(argv) {
  let parsed;
  try {
    parsed = parseArgs({
      args: argv,
      allowPositionals: true,
      options: { id: { type: 'string' }, 'fail-after': { type: 'string' }, help: { type: 'boolean', short: 'h' } },
    });
  } catch (error) {
    console.error(`${error.message}\n\n${USAGE}`);
    return 2;
  }
  const { values, positionals } = parsed;
  if (values.help) {
    console.log(USAGE);
    return 0;
  }
  const failAfter = values['fail-after'] === undefined ? undefined : Number(values['fail-after']);
  if (positionals.length !== 1 || (failAfter !== undefined && !Number.isInteger(failAfter))) {
    console.error(USAGE);
    return 2;
  }
  const hint = baseUrlHint(positionals[0]);
  if (hint) {
    console.error(hint);
    return 2;
  }
  const id = values.id ?? `example-js-${Date.now()}`;
  try {
    const pusher = await streamAnswer(new Display(positionals[0]), id, failAfter);
    // The number is known when this run made the card (not when --id named one that
    // was on the board already).
    console.log(`已推送 ${id}${pusher.number === null ? '' : `（卡片 #${pusher.number}）`}`);
    return 0;
  } catch (error) {
    if (error instanceof Stop) console.error(error.message);
    else if (error instanceof GenerationFailed) console.error(`生成失败，卡片已结束: ${error.message}`);
    else throw error;
    return 1;
  }
}

// Run when started as a program; importing the module (to reuse CardPusher) runs nothing.
if (process.argv[1] === fileURLToPath(import.meta.url)) process.exitCode = await main(process.argv.slice(2));

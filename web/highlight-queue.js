// The colouring's worker queue: requests go to highlight-worker.js one at a
// time, the newest block first; one waiting for the worker is dropped once its
// element has left the page, so a burst of paints costs one colouring of the
// newest text. The worker carries on from where it stopped for a growing block
// and answers only the runs from that point.
//
// Giving up is kept here too. A block that runs past the time limit shows no
// colours at all (never those of an earlier, shorter text), as a fresh page
// would show it. After TIMEOUTS_BEFORE_GIVING_UP of them within one answer, the
// rest of that answer stays plain: each time-out costs a worker and a second
// of a core. A worker that cannot start or breaks leaves every block plain.
//
// What becomes of an answer is the page's to say: code-highlight.js gives the
// queue its callbacks (connectQueue) and knows nothing of the worker.

import { extendsText } from './code-parts.js';
import { rangesContinued, styleRangesOf } from './highlight-paint.js';

/** @typedef {import('./highlight-paint.js').StyleRange} StyleRange */

/**
 * How long the worker may take over one block before it is ended and the block
 * stays plain. A 50 KB block of ordinary code takes 100-250 ms on a slow
 * machine; text built to make the grammars backtrack takes seconds. The page
 * never waits for the worker, so the limit bounds only the wasted work. It
 * counts from the request, and a request is sent only once the worker has said
 * that its library is in: loading and compiling the library takes longer than
 * the limit on a busy machine, and counted against the first block it would end
 * every new worker before its first answer.
 */
export const HIGHLIGHT_TIME_LIMIT_MS = 1000;

/**
 * How long a new worker may take to load its library before the page stops
 * asking for colours. Generous: a slow machine loading the page for the first
 * time needs a few seconds; a worker still not ready after this never will be.
 */
const WORKER_LOAD_LIMIT_MS = 30000;

/**
 * Time-outs within one answer after which its other blocks stay plain. One slow
 * block may be an odd one; a second says that the answer is made of them (a
 * push of ten slow fences once cost ten workers and 14 CPU seconds).
 */
export const TIMEOUTS_BEFORE_GIVING_UP = 2;

/** The element that makes one answer, for counting its time-outs. */
const ANSWER_SELECTOR = '.answer';

/** How many answered texts are kept for a growing block to take colours from. */
const RECENT_RESULTS = 8;
/** How many texts that hit the time limit are kept, so growing them is not tried again. */
const SLOW_TEXTS = 8;

/**
 * What a block waits for: the colours of its text, whole or carried on from
 * those it has; `growing` for a block of a streaming answer, whose colours
 * wait for the answer's next drawing (HELD_COLOURS_MS).
 * @typedef {{language: string, text: string, whole: boolean, growing: boolean}} Wanted
 */

/**
 * A request in the worker.
 * @typedef {object} Job
 * @property {number} id
 * @property {HTMLElement} code
 * @property {string} language
 * @property {string} text
 * @property {boolean} whole
 * @property {boolean} growing
 * @property {number} have how much of the text the element's colours already cover
 * @property {ReturnType<typeof setTimeout>} timer
 */

/**
 * An answered or abandoned text, for the texts that grow from it.
 * @typedef {object} TextOutcome
 * @property {string} language
 * @property {string} text
 * @property {StyleRange[]} [ranges] its colours, when it was answered
 */

/**
 * The newest outcome whose text the given text starts with, in that language.
 * @param {TextOutcome[]} outcomes newest first
 * @param {string} language
 * @param {string} text
 */
export function outcomeGrownFrom(outcomes, language, text) {
  return outcomes.find((o) => o.language === language && extendsText(text, o.text));
}

/**
 * What the page does with the queue's outcomes.
 * @typedef {object} QueueCallbacks
 * @property {(code: HTMLElement) => {text: string, ranges: StyleRange[]} | undefined} coloursOf
 *   the colours the element has now, and the text they are for
 * @property {(code: HTMLElement, text: string, ranges: StyleRange[], growing: boolean) => void} coloured
 *   colours came for an element's text
 * @property {(code: HTMLElement) => void} leftPlain the element's text could not be coloured: no colours at all
 */

/** @type {QueueCallbacks} */
let callbacks = {
  coloursOf: () => undefined,
  coloured: () => {},
  leftPlain: () => {},
};

/** @param {QueueCallbacks} given */
export function connectQueue(given) {
  callbacks = given;
}

/** What the queue holds; one per page. */
const queue = {
  /** the worker could not start or failed: every block stays plain from now on */
  broken: false,
  /** @type {Worker | null} */
  worker: null,
  /** whether the worker has said that its library is in */
  workerReady: false,
  /** @type {ReturnType<typeof setTimeout> | undefined} ends a worker that does not get ready */
  loadTimer: undefined,
  /** @type {Job | null} the request in the worker */
  busy: null,
  /** @type {Map<HTMLElement, Wanted>} elements waiting, in order of asking */
  waiting: new Map(),
  /** @type {WeakMap<Element, number>} time-outs so far in each answer */
  timeouts: new WeakMap(),
  /** @type {WeakMap<HTMLElement, number>} the worker's name for each block it may carry on */
  blockIds: new WeakMap(),
  nextBlockId: 1,
  /** @type {TextOutcome[]} newest first */
  answered: [],
  /** @type {TextOutcome[]} texts that hit the time limit, newest first */
  slow: [],
  nextId: 1,
};

/** Whether the worker broke: no block is coloured from now on. */
export function queueBroken() {
  return queue.broken;
}

/** How many code blocks wait for the worker or are in it. */
export function queuedCount() {
  return queue.waiting.size + (queue.busy ? 1 : 0);
}

/**
 * Asks for an element's colours; asked again, it goes to the end: the newest
 * asked is sent first.
 * @param {HTMLElement} code
 * @param {Wanted} wanted
 */
export function enqueue(code, wanted) {
  queue.waiting.delete(code);
  queue.waiting.set(code, wanted);
}

/**
 * Stops waiting for an element's colours (the request in the worker, if any, still answers).
 * @param {HTMLElement} code
 */
export function dequeue(code) {
  queue.waiting.delete(code);
}

/**
 * The newest earlier text this one grows from that was answered, with its colours.
 * @param {string} language
 * @param {string} text
 */
export function answeredGrownFrom(language, text) {
  return outcomeGrownFrom(queue.answered, language, text);
}

/**
 * Whether a text stays plain: it grows from one that hit the time limit
 * (growing it makes it slower still), or its answer gave up.
 * @param {HTMLElement} code
 * @param {string} language
 * @param {string} text
 */
export function staysPlain(code, language, text) {
  return answerGaveUp(code) || outcomeGrownFrom(queue.slow, language, text) !== undefined;
}

/**
 * Keeps an outcome first in its list, dropping the oldest beyond the bound.
 * @param {TextOutcome[]} outcomes
 * @param {TextOutcome} outcome
 * @param {number} bound
 */
function remember(outcomes, outcome, bound) {
  outcomes.unshift(outcome);
  if (outcomes.length > bound) outcomes.length = bound;
}

/**
 * The answer a block belongs to; the whole page for a block outside one.
 * @param {HTMLElement} code
 */
function answerOf(code) {
  return code.closest(ANSWER_SELECTOR) ?? code.ownerDocument.documentElement;
}

/**
 * Whether the blocks of this element's answer stay plain after its time-outs.
 * @param {HTMLElement} code
 */
function answerGaveUp(code) {
  return (queue.timeouts.get(answerOf(code)) ?? 0) >= TIMEOUTS_BEFORE_GIVING_UP;
}

/** Ends the worker, if any, and the request in it. */
function endWorker() {
  if (queue.busy) clearTimeout(queue.busy.timer);
  clearTimeout(queue.loadTimer);
  queue.busy = null;
  queue.worker?.terminate();
  queue.worker = null;
  queue.workerReady = false;
}

/**
 * The worker could not load or broke: the blocks stay plain from now on.
 * @param {string} why
 */
function giveUp(why) {
  endWorker();
  queue.broken = true;
  queue.waiting.clear();
  performance.mark('code-highlight-unavailable', { detail: why });
}

/** @param {MessageEvent} event */
function onAnswer(event) {
  const data = event.data ?? {};
  if (data.ready === true) {
    if (event.target !== queue.worker) return;
    clearTimeout(queue.loadTimer);
    queue.workerReady = true;
    sendNext();
    return;
  }
  const job = queue.busy;
  if (!job || data.id !== job.id) return;
  clearTimeout(job.timer);
  queue.busy = null;
  const from = typeof data.from === 'number' && data.from >= 0 && data.from <= job.have ? data.from : 0;
  const tail = styleRangesOf(data.tokens, from);
  const known = callbacks.coloursOf(job.code);
  const ranges = tail && from > 0 ? (known ? rangesContinued(known.ranges, from, tail) : null) : tail;
  if (ranges) {
    remember(queue.answered, { language: job.language, text: job.text, ranges }, RECENT_RESULTS);
    // Gone from the page: nothing to paint.
    if (job.code.isConnected) callbacks.coloured(job.code, job.text, ranges, job.growing);
    // A block that grew while this was in the worker takes these colours until
    // its own come.
    for (const [code, wanted] of queue.waiting)
      if (
        code !== job.code &&
        wanted.language === job.language &&
        extendsText(wanted.text, job.text) &&
        code.isConnected
      )
        callbacks.coloured(code, job.text, ranges, job.growing);
  } else {
    // The worker could not colour this text: no colours, rather than those of
    // a shorter one (a fresh page shows it plain too).
    callbacks.leftPlain(job.code);
  }
  sendNext();
}

function onTimeLimit() {
  const job = queue.busy;
  if (!job) return;
  endWorker();
  remember(queue.slow, { language: job.language, text: job.text }, SLOW_TEXTS);
  performance.mark('code-highlight-timeout', { detail: { language: job.language, length: job.text.length } });
  // No colours rather than those of a shorter text: a fresh page shows this
  // block plain too.
  queue.waiting.delete(job.code);
  callbacks.leftPlain(job.code);
  const answer = answerOf(job.code);
  const timeouts = (queue.timeouts.get(answer) ?? 0) + 1;
  queue.timeouts.set(answer, timeouts);
  if (timeouts === TIMEOUTS_BEFORE_GIVING_UP) {
    performance.mark('code-highlight-gave-up', { detail: { timeouts } });
    for (const code of [...queue.waiting.keys()]) if (answerOf(code) === answer) queue.waiting.delete(code);
  }
  sendNext();
}

/** @returns {Worker | null} */
function workerOrNull() {
  if (queue.worker) return queue.worker;
  try {
    const worker = new Worker('highlight-worker.js');
    worker.addEventListener('message', onAnswer);
    worker.addEventListener('messageerror', () => giveUp('messageerror'));
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      giveUp('error');
    });
    queue.worker = worker;
    queue.loadTimer = setTimeout(() => giveUp('load time'), WORKER_LOAD_LIMIT_MS);
    return worker;
  } catch {
    giveUp('no worker');
    return null;
  }
}

/**
 * Sends the newest waiting element still on the page to the worker, once the
 * worker is ready and free: the block asked for last is the one being read.
 */
export function sendNext() {
  if (queue.busy || queue.broken || queue.waiting.size === 0) return;
  const worker = workerOrNull();
  // Not ready yet: its "ready" message sends the first request.
  if (!worker || !queue.workerReady) return;
  for (const [code, wanted] of [...queue.waiting].reverse()) {
    queue.waiting.delete(code);
    if (!code.isConnected || answerGaveUp(code)) continue;
    const id = queue.nextId++;
    // The worker may carry on from its last answer for this block only as far
    // as the colours held here reach into the same text.
    const known = callbacks.coloursOf(code);
    const have = !wanted.whole && known && extendsText(wanted.text, known.text) ? known.text.length : 0;
    let block = queue.blockIds.get(code);
    if (block === undefined) {
      block = queue.nextBlockId++;
      queue.blockIds.set(code, block);
    }
    queue.busy = { id, code, ...wanted, have, timer: setTimeout(onTimeLimit, HIGHLIGHT_TIME_LIMIT_MS) };
    worker.postMessage({ id, block, language: wanted.language, text: wanted.text, have });
    return;
  }
}

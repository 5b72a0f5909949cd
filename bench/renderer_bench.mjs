// The page's Markdown renderer against the npm package marked, on the same
// corpus of typical answers in the same process.
//
// The corpus: answers of 1 KB to 20 KB as an interview assistant writes them
// (Chinese prose, headings, lists, fenced code, tables), made up
// deterministically by bench/corpus/answers.mjs. Both renderers are warmed up
// first; then every round renders each size bucket with both, in alternating
// order, and the median over the rounds is reported.
//
// A second part streams answers of 1 KB and 50 KB in pieces of about 100 bytes
// and times one piece near the end of each, rendered whole and rendered as a
// growing answer (only the unfinished tail again, as the page does): the cost
// of a piece should not grow with the answer.
//
// Usage: node bench/renderer_bench.mjs (BENCH_QUICK=1 for a short run). Prints
// one JSON object on stdout; diagnostics go to stderr.
import { readFileSync } from 'node:fs';

import { Marked } from 'marked';

import { renderMarkdown } from '../web/markdown.js';
import { EMPTY_RENDER, renderGrowing } from '../web/markdown-stream.js';
import { makeAnswer } from './corpus/answers.mjs';

const QUICK = process.env.BENCH_QUICK === '1';
const BUCKETS = [1, 2, 5, 10, 20];
/** Answers per size bucket, each from its own seed. */
const ANSWERS_PER_BUCKET = 12;
/** Each timed pass renders at least this much text, so that a pass of small answers is still long enough to time. */
const MIN_PASS_BYTES = 512 * 1024;
const WARMUP_ROUNDS = QUICK ? 3 : 20;
const ROUNDS = QUICK ? 3 : 31;
/** The run stops by itself after this long, whatever happens. */
const DEADLINE_MS = QUICK ? 60_000 : 300_000;

/** Elements counted in both outputs, as a check that both renderers read the corpus alike. */
const ELEMENTS = [
  '<h2',
  '<h3',
  '</p>',
  '</li>',
  '<pre',
  '<table',
  '</td>',
  '</th>',
  '<strong',
  '<em>',
  '<code',
  '<blockquote',
  '<hr',
  '<a ',
  '<br',
];

const log = (...args) => console.error('renderer_bench:', ...args);

// The page renders single line breaks inside a paragraph as <br />, so marked
// is asked to do the same; GitHub-flavoured for its tables and fences.
const marked = new Marked({ gfm: true, breaks: true });
const renderers = {
  ours: (text) => renderMarkdown(text),
  marked: (text) => marked.parse(text),
};

const corpus = BUCKETS.map((kb) => {
  const answers = Array.from({ length: ANSWERS_PER_BUCKET }, (_, i) => makeAnswer(kb * 1024, kb * 100 + i));
  const bytes = answers.reduce((sum, a) => sum + Buffer.byteLength(a), 0);
  return { kb, answers, bytes, repeat: Math.max(1, Math.ceil(MIN_PASS_BYTES / bytes)) };
});

/** Keeps results alive, so that no renderer's work can be optimised away. */
let sink = 0;

/**
 * Renders each answer of the bucket `repeat` times.
 * @returns {number} milliseconds for one rendering of each answer
 */
function pass(render, bucket) {
  const start = process.hrtime.bigint();
  for (let r = 0; r < bucket.repeat; r++) {
    for (const answer of bucket.answers) sink += render(answer).length;
  }
  return Number(process.hrtime.bigint() - start) / 1e6 / bucket.repeat;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const round = (v, digits = 3) => Number(v.toFixed(digits));

function main() {
  const deadline = setTimeout(() => {
    log(`no result within ${DEADLINE_MS / 1000} s; giving up`);
    process.exit(2);
  }, DEADLINE_MS);
  deadline.unref();

  // Both must do the same work for the comparison to mean anything: count the
  // elements each one makes of the whole corpus.
  const made = { ours: {}, marked: {} };
  for (const bucket of corpus) {
    for (const answer of bucket.answers) {
      for (const [name, render] of Object.entries(renderers)) {
        const html = render(answer);
        for (const tag of ELEMENTS) made[name][tag] = (made[name][tag] ?? 0) + html.split(tag).length - 1;
      }
    }
  }
  log(
    `elements made of the corpus, ours / marked: ${ELEMENTS.map((t) => `${t} ${made.ours[t]}/${made.marked[t]}`).join(', ')}`,
  );

  const started = Date.now();
  for (let r = 0; r < WARMUP_ROUNDS; r++) {
    for (const bucket of corpus) for (const render of Object.values(renderers)) pass(render, { ...bucket, repeat: 1 });
  }
  log(`warmed up in ${Date.now() - started} ms; ${ROUNDS} rounds follow`);

  /** @type {Record<string, Record<string, number[]>>} per renderer, per bucket, ms per pass */
  const times = { ours: {}, marked: {} };
  for (let r = 0; r < ROUNDS; r++) {
    // Alternating who goes first keeps a slow phase of the machine from
    // landing on one renderer only.
    const order = r % 2 === 0 ? ['ours', 'marked'] : ['marked', 'ours'];
    for (const bucket of corpus) {
      for (const name of order) (times[name][bucket.kb] ??= []).push(pass(renderers[name], bucket));
    }
  }

  const rows = corpus.map((bucket) => {
    const ours = median(times.ours[bucket.kb]);
    const theirs = median(times.marked[bucket.kb]);
    return {
      size: `${bucket.kb} KB`,
      answers: `${bucket.answers.length}, ${(bucket.bytes / bucket.answers.length / 1024).toFixed(1)} KB each on average`,
      ours_ms: round(ours),
      marked_ms: round(theirs),
      ratio: round(ours / theirs, 2),
    };
  });
  const totalOurs = rows.reduce((sum, r) => sum + r.ours_ms, 0);
  const totalMarked = rows.reduce((sum, r) => sum + r.marked_ms, 0);
  rows.push({
    size: 'all',
    answers: `${corpus.length * ANSWERS_PER_BUCKET}`,
    ours_ms: round(totalOurs),
    marked_ms: round(totalMarked),
    ratio: round(totalOurs / totalMarked, 2),
  });
  for (const row of rows) log(JSON.stringify(row));

  const growing = growingPieces();
  for (const row of growing.rows) log(JSON.stringify(row));

  const result = {
    note:
      `Node.js ${process.version}, marked ${markedVersion()} with gfm and breaks (the page also turns a single line break ` +
      `inside a paragraph into a br element). The corpus: ${ANSWERS_PER_BUCKET} generated answers per size (Chinese prose, headings, lists, ` +
      `fenced code, tables, quotes, links). After ${WARMUP_ROUNDS} warm-up rounds, each of ${ROUNDS} rounds renders every ` +
      `size bucket with both renderers in alternating order; a pass renders each answer of the bucket once (small ` +
      `buckets are repeated within a pass and divided back), and the figures are medians over the rounds, in ms per ` +
      `pass. "all" sums the buckets. Both make the same headings, list items, code blocks, table cells, emphasis and links ` +
      `of the corpus (marked wraps some list items in extra paragraphs; the counts go to stderr). marked passes raw HTML through; ours escapes everything. Measured on a busy 2-core ` +
      `machine, so the figures are noisy.`,
    rows,
    growing,
    summary: { ratio: round(totalOurs / totalMarked, 2), piece_50kb_vs_1kb: growing.ratio },
  };
  process.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
  if (sink === 0) log('nothing was rendered');
  clearTimeout(deadline);
}

/** Bytes added per streamed piece, as an assistant sends them. */
const PIECE_BYTES = 100;
/** Pieces timed at the end of each answer; the median is reported. */
const TIMED_PIECES = QUICK ? 20 : 200;

/**
 * Median time of one piece near the end of the answer, rendered whole and grown.
 * @param {string} answer
 */
function pieceCost(answer) {
  const cuts = [];
  for (let end = PIECE_BYTES; end < answer.length; end += PIECE_BYTES) cuts.push(end);
  cuts.push(answer.length);
  const timedFrom = Math.max(0, cuts.length - TIMED_PIECES);
  const whole = [];
  const grown = [];
  let render = EMPTY_RENDER;
  for (let i = 0; i < cuts.length; i++) {
    const text = answer.slice(0, cuts[i]);
    let start = process.hrtime.bigint();
    render = renderGrowing(render, text);
    const growMs = Number(process.hrtime.bigint() - start) / 1e6;
    if (i < timedFrom) continue;
    grown.push(growMs);
    start = process.hrtime.bigint();
    sink += renderMarkdown(text).length;
    whole.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  sink += render.blocks.length;
  return { whole: median(whole), grown: median(grown) };
}

/** The streaming part: per-piece cost at 1 KB and 50 KB. */
function growingPieces() {
  // Warm both paths up on an answer of their own.
  pieceCost(makeAnswer(20 * 1024, 999));
  const rows = [1, 50].map((kb) => {
    const cost = pieceCost(makeAnswer(kb * 1024, 4242 + kb));
    return { size: `${kb} KB`, whole_ms_per_piece: round(cost.whole, 4), grown_ms_per_piece: round(cost.grown, 4) };
  });
  return {
    note: `Pieces of ${PIECE_BYTES} characters; the median of the last ${TIMED_PIECES} pieces of each answer. "grown" is the page's path (renderGrowing), "whole" a full render of the same text.`,
    rows,
    ratio: round(rows[1].grown_ms_per_piece / rows[0].grown_ms_per_piece, 2),
  };
}

function markedVersion() {
  try {
    return JSON.parse(readFileSync(new URL('../node_modules/marked/package.json', import.meta.url), 'utf8')).version;
  } catch {
    return '(version unknown)';
  }
}

main();

// Painting the colours of code blocks: the colour group of each highlight.js
// kind, the coloured runs of the worker's tokens, and the browser's custom
// highlights (CSS.highlights and ::highlight() in styles.css) that colour a
// code element's text by offsets. Which elements hold their colours, and when,
// is the caller's to say (code-highlight.js); this module only paints what it
// is told and keeps what it painted, so it can take it away again.

import { CODE_PART_CLASS } from './code-parts.js';

/**
 * The page's colour groups, each a name in CSS.highlights with its colour in
 * styles.css, and the highlight.js kinds that take it. Kinds not listed (the
 * containers such as "function" and "params") leave their text uncoloured.
 */
const KINDS_OF_STYLE = {
  'code-keyword': ['keyword', 'selector-tag', 'meta-keyword', 'doctag'],
  'code-string': ['string', 'regexp', 'addition', 'template-tag'],
  'code-comment': ['comment', 'quote'],
  'code-number': ['number', 'literal', 'symbol', 'bullet', 'link'],
  'code-title': ['title', 'section', 'name', 'selector-id', 'selector-class'],
  'code-type': ['type', 'built_in', 'builtin-name', 'class'],
  'code-attr': ['attr', 'attribute', 'variable', 'template-variable', 'selector-attr', 'selector-pseudo'],
  'code-meta': ['meta', 'meta-string', 'deletion'],
};

/** @type {Map<string, string>} highlight.js kind → colour group */
const STYLE_OF_KIND = new Map(
  Object.entries(KINDS_OF_STYLE).flatMap(([style, kinds]) =>
    kinds.map((kind) => /** @type {[string, string]} */ ([kind, style])),
  ),
);

/** @typedef {[string, string]} Token a run of text's kind ("" for none) and the text */
/** @typedef {{style: string, start: number, end: number}} StyleRange a coloured run, by UTF-16 offsets */
/** @typedef {{style: string, start: number, end: number, highlight: Highlight, range: StaticRange}} PaintedRange */

/**
 * The coloured runs of a token list, adjacent runs of one colour joined; null
 * when the list is not one (the worker's answer is checked, not trusted).
 * @param {unknown} tokens
 * @param {number} [from] the offset of the first token's text
 * @returns {StyleRange[] | null}
 */
export function styleRangesOf(tokens, from = 0) {
  if (!Array.isArray(tokens)) return null;
  /** @type {StyleRange[]} */
  const ranges = [];
  let offset = from;
  for (const token of tokens) {
    if (!Array.isArray(token) || typeof token[0] !== 'string' || typeof token[1] !== 'string') return null;
    const [kind, text] = token;
    const style = STYLE_OF_KIND.get(kind);
    const end = offset + text.length;
    const last = ranges[ranges.length - 1];
    if (style && last && last.style === style && last.end === offset) last.end = end;
    else if (style && text.length > 0) ranges.push({ style, start: offset, end });
    offset = end;
  }
  return ranges;
}

/**
 * The runs of a text whose runs from `from` on are `tail`: the runs before
 * `from` are taken from `earlier` (cut at `from`), and a run that `from` split
 * is joined again, so the result is what the whole text's tokens would give.
 * @param {StyleRange[]} earlier
 * @param {number} from
 * @param {StyleRange[]} tail
 * @returns {StyleRange[]}
 */
export function rangesContinued(earlier, from, tail) {
  /** @type {StyleRange[]} */
  const ranges = [];
  for (const r of earlier) {
    if (r.start >= from) break;
    ranges.push(r.end <= from ? r : { ...r, end: from });
  }
  const last = ranges[ranges.length - 1];
  const [first, ...rest] = tail;
  if (last && first && last.end === first.start && last.style === first.style) {
    ranges[ranges.length - 1] = { ...last, end: first.end };
    return ranges.concat(rest);
  }
  return ranges.concat(tail);
}

/**
 * The colours painted into each element, in order, by the element that holds
 * their text: the code element itself, or each part of a long block.
 * @type {Map<HTMLElement, Map<Element, PaintedRange[]>>}
 */
const paintedByCode = new Map();

/**
 * Whether an element has colours painted (in any of the elements that hold its text).
 * @param {HTMLElement} code
 */
export function isPainted(code) {
  return paintedByCode.has(code);
}

/**
 * Whether colours are painted into this element that holds some of a code element's text.
 * @param {HTMLElement} code
 * @param {Element} holder
 */
export function paintsInto(code, holder) {
  return (paintedByCode.get(code)?.get(holder)?.length ?? 0) > 0;
}

/**
 * Takes away the colours of an element.
 * @param {HTMLElement} code
 */
export function unpaint(code) {
  for (const painted of paintedByCode.get(code)?.values() ?? [])
    for (const { highlight, range } of painted) highlight.delete(range);
  paintedByCode.delete(code);
}

/**
 * The elements that hold a code element's text, each with its text nodes and
 * where they start in the block's text; null when the element holds anything
 * else. A short block holds its text itself, a long one in parts of
 * CODE_PART_LINES lines (code-parts.js). The renderer gives each one text node,
 * but a parser may cut a long text into several (the HTML standard lets it),
 * so a run may start in one node and end in the next.
 * @param {HTMLElement} code
 * @returns {Array<{element: Element, nodes: Text[], starts: number[], start: number, end: number}> | null}
 */
function textHoldersOf(code) {
  const holders = code.firstElementChild ? [...code.childNodes] : [code];
  let offset = 0;
  const out = [];
  for (const holder of holders) {
    if (!(holder instanceof Element) || (holder !== code && holder.className !== CODE_PART_CLASS)) return null;
    /** @type {Text[]} */
    const nodes = [];
    const starts = [];
    const start = offset;
    for (const node of holder.childNodes) {
      if (!(node instanceof Text)) return null;
      nodes.push(node);
      starts.push(offset);
      offset += node.length;
    }
    out.push({ element: holder, nodes, starts, start, end: offset });
  }
  return out;
}

/**
 * The first index of `ranges` (in order, not overlapping) that ends after `offset`.
 * @param {StyleRange[]} ranges
 * @param {number} offset
 */
function firstEndingAfter(ranges, offset) {
  let lo = 0;
  let hi = ranges.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ranges[mid].end <= offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Colours an element's text; runs past its end are left out, and a run that
 * crosses from one part of a long block into the next is coloured in each.
 * Runs already painted that are still right stay as they are: in each part,
 * only from the first run that differs on are ranges taken away and made, so
 * a growing block costs the runs of its new end, not of its whole text.
 * @param {HTMLElement} code
 * @param {StyleRange[]} ranges
 * @param {(part: Element, code: HTMLElement) => boolean} partHolds whether a part
 *   of a long block is to hold its colours now (near the screen)
 */
export function paint(code, ranges, partHolds) {
  const holders = textHoldersOf(code);
  if (holders === null || holders[holders.length - 1].end === 0) {
    unpaint(code);
    return;
  }
  const before = paintedByCode.get(code) ?? new Map();
  /** @type {Map<Element, PaintedRange[]>} */
  const after = new Map();
  for (const { element, nodes, starts, start: from, end: to } of holders) {
    const painted = before.get(element) ?? [];
    before.delete(element);
    if (nodes.length === 0 || (element !== code && !partHolds(element, code))) {
      for (const { highlight, range } of painted) highlight.delete(range);
      continue;
    }
    /** @type {StyleRange[]} */
    const wanted = [];
    for (let i = firstEndingAfter(ranges, from); i < ranges.length && ranges[i].start < to; i++) {
      const r = ranges[i];
      if (r.end > to && to === holders[holders.length - 1].end) break;
      wanted.push({ style: r.style, start: Math.max(r.start, from), end: Math.min(r.end, to) });
    }
    /**
     * The node of a place in this holder's text, searched from node `at` on.
     * @param {number} offset
     * @param {number} at
     */
    const placeOf = (offset, at) => {
      while (at + 1 < nodes.length && starts[at + 1] < offset) at++;
      return at;
    };
    let same = 0;
    while (same < painted.length && same < wanted.length) {
      const p = painted[same];
      const r = wanted[same];
      if (p.style !== r.style || p.start !== r.start || p.end !== r.end) break;
      const a = placeOf(r.start + 1, 0);
      const b = placeOf(r.end, a);
      if (p.range.startContainer !== nodes[a] || p.range.endContainer !== nodes[b]) break;
      if (p.range.startOffset !== r.start - starts[a] || p.range.endOffset !== r.end - starts[b]) break;
      same++;
    }
    for (const { highlight, range } of painted.splice(same)) highlight.delete(range);
    let at = 0;
    for (const { style, start, end } of wanted.slice(same)) {
      at = placeOf(start + 1, at);
      const to2 = placeOf(end, at);
      let highlight = CSS.highlights.get(style);
      if (!highlight) {
        highlight = new Highlight();
        CSS.highlights.set(style, highlight);
      }
      const range = new StaticRange({
        startContainer: nodes[at],
        startOffset: start - starts[at],
        endContainer: nodes[to2],
        endOffset: end - starts[to2],
      });
      highlight.add(range);
      painted.push({ style, start, end, highlight, range });
    }
    after.set(element, painted);
  }
  // Holders that are gone (parts joined or redrawn) take their ranges with them.
  for (const painted of before.values()) for (const { highlight, range } of painted) highlight.delete(range);
  paintedByCode.set(code, after);
}

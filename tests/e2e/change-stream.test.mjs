// The page on the change stream against the real server: it shows what whole
// boards show, never goes back to an older board, drops a stream it cannot
// follow, keeps a reader's place, and notices a link that went silent.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { TEXT, WAIT_MS, nextFrames, openBoard, waitForCards, waitForStatus, waitForText } from './support/browser.mjs';
import { startRelay } from './support/relay.mjs';
import { api, push, startServer, stopServer } from './support/server.mjs';
import { useBrowser } from './support/fixture.mjs';

const chromium = useBrowser();
/** @type {import('./support/server.mjs').Server} */
let server;
/** @type {import('playwright-core').BrowserContext[]} */
let contexts = [];

beforeEach(async () => {
  server = await startServer();
});

afterEach(async () => {
  for (const context of contexts) await context.close();
  contexts = [];
  await stopServer(server);
});

/**
 * Opens the board; with `wholeBoards` the page's request for the change stream
 * is sent as one for the plain stream, so it sees only `state` events, as from
 * a server without the change stream.
 * @param {{origin?: string, wholeBoards?: boolean, init?: () => void, viewport?: {width: number, height: number}}} [options]
 */
async function open({ origin = server.origin, wholeBoards = false, init, viewport } = {}) {
  const prepare = async (ctx) => {
    if (init) await ctx.addInitScript(init);
    if (wholeBoards) {
      await ctx.route(
        (url) => url.pathname.endsWith('/api/events') && url.search === '?changes=1',
        (route) => route.continue({ url: route.request().url().replace('?changes=1', '') }),
      );
    }
  };
  const { context, page } = await openBoard(chromium.browser, origin, viewport ? { viewport } : {}, { prepare });
  contexts.push(context);
  return page;
}

/** Keeps every EventSource the page opens and the last change number it saw. */
function recordStreams() {
  const Native = window.EventSource;
  window.__sources = [];
  window.__change = null;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sources.push(this);
      const note = (event) => {
        try {
          window.__change = JSON.parse(event.data).change;
        } catch {
          // Left to the page.
        }
      };
      this.addEventListener('board', note);
      this.addEventListener('change', note);
    }
  };
}

/** Counts the page's requests for the event stream, of either form. */
function countStreams(page) {
  const counter = { n: 0 };
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.endsWith('/api/events')) counter.n += 1;
  });
  return counter;
}

/** Everything the page shows of the board: every card with its answer's markup, the footer and the switch. */
function describeBoard(page) {
  return page.evaluate(() => {
    const text = (selector, root = document) => root.querySelector(selector).textContent;
    return {
      cards: [...document.querySelectorAll('#card-list > .card')].map((card) => ({
        class: card.className,
        index: text('.index', card),
        badges: card.querySelector('.card-badges').hidden,
        latest: card.querySelector('.badge:not(.streaming)').hidden,
        streaming: card.querySelector('.badge.streaming').hidden,
        time: text('.meta', card),
        question: text('.question .text', card),
        body: card.querySelector('.answer .body').innerHTML,
      })),
      empty: document.getElementById('empty-state').hidden,
      counter: text('#counter'),
      updated: text('#updated-at'),
      pill: text('#accept-pill'),
      toggle: text('#accept-toggle'),
      dot: document.getElementById('status-dot').className,
      status: text('#status-text'),
    };
  });
}

/**
 * What the page shows of the board in the terms of the server's board: the
 * switch and, per card, its number, question, streaming badge and whether its
 * answer text holds the given end of the answer.
 * @param {{pill: string, cards: Array<{tail: string}>}} want
 */
function shownAs(want) {
  const cards = [...document.querySelectorAll('#card-list > .card')];
  return {
    pill: document.getElementById('accept-pill').textContent,
    counter: document.getElementById('counter').textContent,
    cards: cards.map((card, i) => ({
      index: card.querySelector('.index').textContent,
      question: card.querySelector('.question .text').textContent,
      streaming: !card.querySelector('.badge.streaming').hidden,
      tail: card.querySelector('.answer .body').textContent.includes(want.cards[i]?.tail) ? want.cards[i].tail : null,
    })),
  };
}

/**
 * Waits until the page shows the server's board: its cards' numbers,
 * questions, streaming badges and the end of each answer, and the switch.
 */
async function waitForServerBoard(page) {
  const { json: board } = await api(server, '/api/state');
  const want = {
    pill: board.accepting ? '接收中' : '已暂停接收',
    counter: String(board.items.length),
    cards: board.items.map((item) => ({
      index: `问题 ${item.index}`,
      question: item.question || '（本次未捕获到问题文本）',
      streaming: Boolean(item.streaming),
      // The answers here end in plain words, which the rendered text keeps.
      tail: item.answer
        .split(/[\s|*`#>-]+/)
        .filter(Boolean)
        .at(-1)
        .slice(-3),
    })),
  };
  const source = `(${shownAs})(${JSON.stringify(want)})`;
  try {
    await page.waitForFunction(([s, w]) => JSON.stringify(eval(s)) === w, [source, JSON.stringify(want)], {
      timeout: WAIT_MS,
    });
  } catch {
    assert.deepEqual(await page.evaluate(source), want, "the page never showed the server's board");
  }
}

describe('the same operations on the change stream and on whole boards', () => {
  const steps = [
    {
      name: 'a new item that streams',
      act: () => push(server, { id: 's1', question: '讲讲缓存', answer: '缓存', streaming: true }),
    },
    {
      name: 'a piece that extends the answer',
      act: () => push(server, { id: 's1', answer: '缓存分为本地缓存', streaming: true }),
    },
    {
      name: 'a piece that rewrites the answer',
      act: () => push(server, { id: 's1', answer: '缓存分为：\n\n- 本地\n- 分布式', streaming: true }),
    },
    {
      name: 'a piece that ends in a list item',
      act: () => push(server, { id: 's1', answer: '缓存分为：\n\n- 本地\n- 分布式\n- 多级', streaming: true }),
    },
    {
      name: 'the last piece with a new question',
      act: () =>
        push(server, {
          id: 's1',
          question: '讲讲缓存策略',
          answer: '缓存分为：\n\n- 本地\n- 分布式\n- 多级\n\n完毕',
          streaming: false,
        }),
    },
    { name: 'an item without id', act: () => push(server, { question: '无编号', answer: '普通回答', index: 9 }) },
    {
      name: 'a second streaming item',
      act: () => push(server, { id: 's2', question: '', answer: '**粗体** 回答', streaming: true }),
    },
    { name: 'an update of an older card', act: () => push(server, { id: 's1', answer: '改写后的回答' }) },
    { name: 'the switch off', act: () => api(server, '/api/control', { accepting: false }) },
    {
      name: 'a new item refused while paused, then an update of a card on the board',
      act: async () => {
        assert.equal(
          (await api(server, '/api/push', { question: '暂停时', answer: '不应出现' })).json.reason,
          'paused',
        );
        await api(server, '/api/push', { id: 's2', answer: '**粗体** 回答结束', streaming: false });
      },
    },
    { name: 'the switch on', act: () => api(server, '/api/control', { accepting: true }) },
    { name: 'clear', act: () => api(server, '/api/clear') },
    {
      name: '201 new items at once',
      act: async () => {
        for (let i = 1; i <= 201; i++)
          await push(server, { id: `n${i}`, question: `问题 ${i}`, answer: `第 ${i} 个回答` });
      },
    },
    {
      name: 'a streaming item on a full board',
      act: () => push(server, { id: 'last', question: '最后', answer: '流式答案', streaming: true }),
    },
  ];

  test('every step shows the same cards, order, badges, caret, footer and switch', async () => {
    const changes = await open({ init: recordStreams });
    const wholes = await open({ wholeBoards: true });
    const streams = countStreams(changes);
    for (const step of steps) {
      await step.act();
      await waitForServerBoard(changes);
      await waitForServerBoard(wholes);
      assert.deepEqual(await describeBoard(changes), await describeBoard(wholes), step.name);
    }
    assert.equal(streams.n, 0, 'the change stream was followed without opening it again');
    assert.ok((await changes.evaluate(() => window.__change)) > steps.length, 'the page was on the change stream');
  });
});

describe('the state load at start', () => {
  test('a reply that lands after a newer event from the stream is not shown', async () => {
    await push(server, { id: 'a', question: '一', answer: '旧的' });
    // The reply is read from the server at once and handed to the page only later.
    let taken;
    const tookReply = new Promise((resolve) => {
      taken = resolve;
    });
    let release;
    const released = new Promise((resolve) => {
      release = resolve;
    });
    const prepare = (ctx) =>
      ctx.route(
        '**/api/state',
        async (route) => {
          const response = await route.fetch();
          taken();
          await released;
          await route.fulfill({ response });
        },
        { times: 1 },
      );
    const { context, page } = await openBoard(chromium.browser, server.origin, {}, { prepare });
    contexts.push(context);
    await tookReply;
    await push(server, { id: 'b', question: '二', answer: '新的' });
    await push(server, { id: 'a', answer: '改过' });
    await waitForServerBoard(page);
    const shown = await describeBoard(page);

    const finished = page.waitForEvent('requestfinished', (request) => request.url().endsWith('/api/state'));
    release();
    await finished;
    // The reply's body has been read; give the page the tasks and frames to use it.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await nextFrames(page);
    assert.deepEqual(await describeBoard(page), shown);
  });
});

describe('a change the page cannot follow', () => {
  const item = { id: 'fake', index: 99, question: '伪造的问题', answer: '伪造', receivedAt: '2026-05-01T10:20:30Z' };
  const cases = [
    {
      name: 'a change on top of a board the page does not hold',
      data: (c) => ({ change: c + 2, base: c + 1, op: 'add', item, dropOldest: false }),
    },
    { name: 'data that is no JSON', data: () => '{"change":' },
    {
      name: 'an append at a place that holds another item',
      data: (c) => ({ change: c + 1, base: c, op: 'append', at: 0, id: 'other', text: '伪造', streaming: true }),
    },
    {
      name: 'an update beyond the end of the board',
      data: (c) => ({ change: c + 1, base: c, op: 'update', at: 5, item: { ...item, id: 'a' } }),
    },
    { name: 'an operation it does not know', data: (c) => ({ change: c + 1, base: c, op: 'shuffle' }) },
  ];

  for (const c of cases) {
    test(`${c.name}: the page opens the stream again and shows the server's board`, async () => {
      const page = await open({ init: recordStreams });
      await push(server, { id: 'a', question: '一', answer: '第一个回答' });
      await waitForServerBoard(page);
      const change = await page.evaluate(() => window.__change);
      assert.equal(typeof change, 'number');
      const data = c.data(change);
      const text =
        typeof data === 'string' ? data : JSON.stringify({ ...data, sequence: 50, updatedAt: '2030-01-01T00:00:00Z' });
      await page.evaluate((d) => window.__sources.at(-1).dispatchEvent(new MessageEvent('change', { data: d })), text);

      await page.waitForFunction(
        () => window.__sources.length === 2 && window.__sources[0].readyState === EventSource.CLOSED,
        null,
        {
          timeout: WAIT_MS,
        },
      );
      await push(server, { id: 'b', question: '二', answer: '第二个回答' });
      await waitForServerBoard(page);
      await waitForStatus(page, 'online', TEXT.accepting);
      assert.equal(await page.evaluate(() => document.body.textContent.includes('伪造')), false);
    });
  }
});

describe("the reader's place", () => {
  const LONG = Array.from(
    { length: 14 },
    (_, i) => `第 ${i + 1} 段：一段足够长的回答，让每张卡片都比窗口高出不少。`,
  ).join('\n\n');

  test('a reader scrolled down keeps the same card under the eye while a new question streams in', async () => {
    const page = await open({ viewport: { width: 1280, height: 700 } });
    for (const id of ['a', 'b', 'c', 'd']) await push(server, { id, question: `问题 ${id}`, answer: LONG });
    await waitForCards(page, 4);
    await page.evaluate(() => window.scrollTo({ top: 2400, behavior: 'instant' }));
    await page.waitForFunction(() => window.scrollY === 2400, null, { timeout: WAIT_MS });
    await nextFrames(page);
    // The first paragraph that reaches the middle of the window, its card, and where it stands.
    const place = () =>
      page.evaluate(
        (p) => ({
          question: p.closest('.card').querySelector('.question .text').textContent,
          text: p.textContent,
          top: Math.round(p.getBoundingClientRect().top),
        }),
        paragraph,
      );
    const paragraph = await page.evaluateHandle(() => {
      const middle = window.innerHeight / 2;
      return [...document.querySelectorAll('.card .body p')].find((p) => p.getBoundingClientRect().bottom > middle);
    });
    const before = await place();

    let answer = '新的回答';
    let last = answer;
    await push(server, { id: 'new', question: '新问题', answer, streaming: true });
    for (let piece = 1; piece <= 5; piece++) {
      await waitForCards(page, 5);
      await page.waitForFunction(
        (a) => document.querySelector('#card-list > .card .body').textContent.includes(a),
        last,
        {
          timeout: WAIT_MS,
        },
      );
      await nextFrames(page);
      assert.deepEqual(await place(), before, `piece ${piece}`);
      assert.equal(await page.evaluate((p) => p.isConnected, paragraph), true, 'the card was kept, not rebuilt');
      last = `第 ${piece} 段新内容，让新卡片继续变高。`;
      answer += `\n\n${last}`;
      await push(server, { id: 'new', answer, streaming: true });
    }
    assert.ok(
      (await page.evaluate(() => window.scrollY)) > 2400,
      'the page moved down with the content above the reader',
    );
  });
});

describe('pausing', () => {
  test('an answer finished during a pause shows whole, without badge or caret', async () => {
    const page = await open();
    await push(server, { id: 'p', question: '暂停中完成', answer: '前半部分', streaming: true });
    await page.waitForSelector('.card .caret');
    await api(server, '/api/control', { accepting: false });
    await waitForText(page, '#accept-pill', '已暂停接收');

    const finished = await api(server, '/api/push', { id: 'p', answer: '前半部分，后半部分也到了', streaming: false });
    assert.equal(finished.json.accepted, true, JSON.stringify(finished.json));
    await page.waitForFunction(() => !document.querySelector('.card .caret'), null, { timeout: WAIT_MS });
    assert.deepEqual(
      await page.evaluate(() => ({
        body: document.querySelector('.card .body').innerHTML,
        streaming: document.querySelector('.card .badge.streaming').hidden,
      })),
      { body: '<p>前半部分，后半部分也到了</p>', streaming: true },
    );
    assert.equal((await api(server, '/api/push', { question: '新问题', answer: '不显示' })).json.reason, 'paused');
    await api(server, '/api/control', { accepting: true });
    await waitForText(page, '#accept-pill', '接收中');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.card').length), 1);
  });
});

describe('a link that goes silent', () => {
  /** @type {import('./support/relay.mjs').Relay | undefined} */
  let relay;

  afterEach(async () => {
    await relay?.close();
    relay = undefined;
  });

  test('turns the page offline on the change stream, but not on a stream of whole boards, and both come back', async () => {
    relay = await startRelay(server.port);
    const changes = await open({ origin: relay.origin });
    const wholes = await open({ origin: relay.origin, wholeBoards: true });
    const wholeStreams = countStreams(wholes);

    // The server's heartbeat comes every 15 s, so the page gives up after about 30 s.
    relay.silence();
    await push(server, { question: '断线期间', answer: '断线期间的回答' });
    await waitForStatus(changes, 'offline', TEXT.lost, 60000);
    assert.equal(await wholes.evaluate(() => document.getElementById('status-dot').className), 'status-dot online');
    assert.equal(wholeStreams.n, 0, 'a stream without heartbeats is never dropped for silence');

    relay.restore();
    await waitForStatus(changes, 'online', TEXT.accepting, 20000);
    await waitForServerBoard(changes);
  });
});

describe('under a path prefix', () => {
  test('every request of the page stays under the prefix', async () => {
    const prefix = '/board-prefix-0123456789/';
    const prepare = (ctx) =>
      ctx.route(`${server.origin}${prefix}**`, (route) =>
        route.continue({ url: route.request().url().replace(prefix, '/') }),
      );
    const { context, page } = await openBoard(
      chromium.browser,
      `${server.origin}${prefix.slice(0, -1)}`,
      {},
      { prepare },
    );
    contexts.push(context);
    const urls = [];
    page.on('request', (request) => urls.push(request.url()));
    await push(server, { question: '前缀', answer: '前缀下的回答' });
    await waitForServerBoard(page);
    await page.click('#clear-board');
    await waitForCards(page, 0);
    await page.click('#accept-toggle');
    await waitForText(page, '#accept-pill', '已暂停接收');
    await page.reload();
    await waitForStatus(page, 'online', TEXT.paused);
    assert.ok(urls.length >= 5, urls.join('\n'));
    assert.deepEqual(
      urls.filter((url) => !url.startsWith(`${server.origin}${prefix}`)),
      [],
    );
  });
});

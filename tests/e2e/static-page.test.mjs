// The page as served, before its script has run: the document's structure as
// an HTML parser reads it, and what a viewer sees with scripts switched off.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { parse } from 'parse5';

import { useSharedServer } from './support/fixture.mjs';

const board = useSharedServer();

/** Depth-first list of element nodes of a parse5 tree. */
function elementsOf(node, out = []) {
  for (const child of node.childNodes ?? []) {
    if (child.tagName) {
      out.push(child);
      elementsOf(child, out);
    }
  }
  return out;
}

const attrsOf = (el) => Object.fromEntries(el.attrs.map((a) => [a.name, a.value]));
const textOf = (el) => (el.childNodes ?? []).map((c) => (c.nodeName === '#text' ? c.value : textOf(c))).join('');
const childElements = (el) => el.childNodes.filter((c) => c.tagName);

describe('document as served', () => {
  /** @type {any[]} */
  let all;
  /** @type {(id: string) => any} */
  let byId;

  before(async () => {
    const response = await fetch(`${board.server.origin}/`);
    assert.equal(response.status, 200);
    const document = parse(await response.text());
    all = elementsOf(document);
    byId = (id) => all.find((el) => attrsOf(el).id === id);
  });

  test('head: language, charset, viewport, title, style sheet', () => {
    const html = all.find((el) => el.tagName === 'html');
    assert.equal(attrsOf(html).lang, 'zh-CN');
    const metas = all.filter((el) => el.tagName === 'meta').map(attrsOf);
    assert.ok(metas.some((m) => m.charset === 'utf-8'));
    assert.ok(metas.some((m) => m.name === 'viewport' && m.content === 'width=device-width, initial-scale=1'));
    assert.equal(textOf(all.find((el) => el.tagName === 'title')), '双机位显示端 · Tavolune');
    const links = all.filter((el) => el.tagName === 'link').map(attrsOf);
    assert.deepEqual(links, [{ rel: 'stylesheet', href: 'styles.css' }]);
  });

  test('no inline script or style, the client is the last element of the body', () => {
    assert.equal(all.filter((el) => el.tagName === 'style').length, 0);
    assert.deepEqual(
      all.filter((el) => attrsOf(el).style !== undefined).map((el) => el.tagName),
      [],
    );
    assert.deepEqual(
      all.filter((el) => Object.keys(attrsOf(el)).some((n) => n.startsWith('on'))),
      [],
    );
    const scripts = all.filter((el) => el.tagName === 'script');
    assert.equal(scripts.length, 1);
    assert.deepEqual(attrsOf(scripts[0]), { type: 'module', src: 'app.js' });
    assert.equal(textOf(scripts[0]), '');
    const body = all.find((el) => el.tagName === 'body');
    assert.equal(childElements(body).at(-1), scripts[0]);
    assert.deepEqual(
      childElements(body).map((el) => el.tagName),
      ['header', 'main', 'dialog', 'footer', 'script'],
    );
  });

  const elementCases = [
    { id: 'top-bar', tag: 'header', attrs: { class: 'topbar' } },
    { id: 'status-dot', tag: 'span', attrs: { class: 'status-dot', 'aria-hidden': 'true' }, text: '' },
    { id: 'status-text', tag: 'p', attrs: { 'aria-live': 'polite' }, text: '正在连接本机显示服务…' },
    { id: 'accept-pill', tag: 'span', attrs: { class: 'pill' }, text: '已暂停接收' },
    { id: 'accept-toggle', tag: 'button', attrs: { class: 'button primary', type: 'button' }, text: '开始接受' },
    // Shown at phone widths only: the controls that do not fit the bar open from it.
    {
      id: 'menu-toggle',
      tag: 'button',
      attrs: { class: 'button menu-toggle', type: 'button', 'aria-expanded': 'false', 'aria-controls': 'toolbar-more' },
      text: '更多',
    },
    { id: 'toolbar-more', tag: 'div', attrs: { class: 'toolbar-more' } },
    {
      id: 'font-decrease',
      tag: 'button',
      attrs: { class: 'button icon', type: 'button', title: '缩小答案文字（快捷键 -）', 'aria-label': '缩小答案文字' },
      text: 'A-',
    },
    {
      id: 'font-reset',
      tag: 'button',
      attrs: {
        class: 'button icon',
        type: 'button',
        title: '恢复默认字号（快捷键 0 只在本次恢复）',
        'aria-label': '恢复默认字号',
      },
      text: 'A30',
    },
    { id: 'font-value', tag: 'span', attrs: {}, text: '30' },
    {
      id: 'font-increase',
      tag: 'button',
      attrs: { class: 'button icon', type: 'button', title: '放大答案文字（快捷键 +）', 'aria-label': '放大答案文字' },
      text: 'A+',
    },
    {
      id: 'fullscreen-toggle',
      tag: 'button',
      attrs: { class: 'button', type: 'button', title: '最大化 / 退出最大化（快捷键 F）' },
      text: '最大化',
    },
    {
      id: 'theme-toggle',
      tag: 'button',
      attrs: { class: 'button', type: 'button', title: '切换深色 / 浅色主题', 'aria-label': '切换深色或浅色主题' },
      text: '深色',
    },
    {
      id: 'code-wrap-toggle',
      tag: 'button',
      attrs: {
        class: 'button',
        type: 'button',
        role: 'switch',
        'aria-checked': 'false',
        title: '长代码行折到下一行显示，不再左右滚动',
      },
      text: '代码换行',
    },
    {
      id: 'export-board',
      tag: 'button',
      attrs: { class: 'button', type: 'button', title: '把当前的问题与答案保存为 Markdown 文件' },
      text: '导出',
    },
    {
      id: 'clear-board',
      tag: 'button',
      attrs: { class: 'button', type: 'button', title: '清空当前显示的问题与答案' },
      text: '清屏',
    },
    {
      id: 'phone-open',
      tag: 'button',
      attrs: {
        class: 'button',
        type: 'button',
        title: '显示本页地址的二维码，用手机或平板扫码打开',
        'aria-haspopup': 'dialog',
      },
      text: '手机扫码打开',
    },
    { id: 'empty-state', tag: 'section', attrs: { class: 'empty-state' } },
    { id: 'local-address', tag: 'strong', attrs: {}, text: '' },
    { id: 'empty-codes', tag: 'div', attrs: { class: 'entry-codes' }, text: '' },
    { id: 'phone-dialog', tag: 'dialog', attrs: { class: 'phone-dialog', 'aria-labelledby': 'phone-dialog-title' } },
    { id: 'phone-dialog-title', tag: 'h2', attrs: {}, text: '在手机或平板上打开' },
    { id: 'dialog-codes', tag: 'div', attrs: { class: 'entry-codes' }, text: '' },
    { id: 'phone-dialog-close', tag: 'button', attrs: { class: 'button primary', type: 'button' }, text: '关闭' },
    { id: 'card-list', tag: 'div', attrs: { class: 'card-list' }, text: '' },
    // The live region: the cards themselves are not one, or every piece of a streaming answer would be read out.
    { id: 'announcer', tag: 'div', attrs: { class: 'sr-only', 'aria-live': 'polite' }, text: '' },
    { id: 'counter', tag: 'strong', attrs: {}, text: '0' },
    { id: 'updated-at', tag: 'span', attrs: {}, text: '尚未收到内容' },
  ];

  for (const c of elementCases) {
    test(`#${c.id}`, () => {
      const el = byId(c.id);
      assert.ok(el, `no element with id ${c.id}`);
      assert.equal(el.tagName, c.tag);
      assert.deepEqual(attrsOf(el), { id: c.id, ...c.attrs });
      if (c.text !== undefined) assert.equal(textOf(el).trim(), c.text);
    });
  }

  test('top bar, brand and toolbar in order', () => {
    const header = all.find((el) => el.tagName === 'header');
    assert.equal(attrsOf(header).class, 'topbar');
    const [brand, toolbar] = childElements(header);
    assert.equal(attrsOf(brand).class, 'brand');
    assert.deepEqual(
      childElements(brand).map((el) => attrsOf(el).class),
      ['status-dot', 'brand-copy'],
    );
    const copy = childElements(brand)[1];
    assert.deepEqual(
      childElements(copy).map((el) => el.tagName),
      ['h1', 'p'],
    );
    assert.equal(textOf(childElements(copy)[0]), '双机位显示端');
    assert.equal(attrsOf(toolbar).class, 'toolbar');
    assert.deepEqual(
      childElements(toolbar).map((el) => attrsOf(el).id),
      ['accept-pill', 'accept-toggle', 'menu-toggle', 'toolbar-more'],
    );
    // The menu's controls: at wide widths they stand in the bar in this order.
    const more = byId('toolbar-more');
    const group = childElements(more)[0];
    assert.deepEqual(attrsOf(group), { class: 'font-group', role: 'group', 'aria-label': '答案文字大小' });
    assert.deepEqual(
      childElements(more).map((el) => attrsOf(el).id ?? attrsOf(el).class),
      [
        'font-group',
        'fullscreen-toggle',
        'theme-toggle',
        'code-wrap-toggle',
        'export-board',
        'clear-board',
        'phone-open',
      ],
    );
    assert.deepEqual(
      childElements(group).map((el) => attrsOf(el).id),
      ['font-decrease', 'font-reset', 'font-increase'],
    );
  });

  test('board, empty state and footer', () => {
    const main = all.find((el) => el.tagName === 'main');
    assert.equal(attrsOf(main).class, 'board');
    assert.deepEqual(
      childElements(main).map((el) => attrsOf(el).id),
      ['empty-state', 'card-list', 'announcer'],
    );
    const [heading, explanation, address, codes, hints] = childElements(byId('empty-state'));
    assert.equal(codes, byId('empty-codes'));
    assert.equal(heading.tagName, 'h2');
    assert.equal(textOf(heading), '等待面试助手推送问题');
    assert.equal(explanation.tagName, 'p');
    assert.match(textOf(explanation), /双机位/);
    assert.deepEqual(attrsOf(address), { class: 'empty-address' });
    assert.equal(textOf(address), '本机地址：');
    assert.deepEqual(
      childElements(address).map((el) => attrsOf(el).id),
      ['local-address'],
    );
    assert.equal(hints.tagName, 'ul');
    assert.deepEqual(attrsOf(hints), { class: 'empty-hints' });
    assert.deepEqual(childElements(hints).map(textOf), [
      '保持本窗口开启，并把答案文字调到面试官也能看清的大小。',
      '需要暂时不显示新问题时，点击右上角「关闭接受」。',
    ]);
    const footer = all.find((el) => el.tagName === 'footer');
    assert.equal(attrsOf(footer).class, 'footer');
    const spans = childElements(footer);
    assert.equal(spans.length, 2);
    assert.equal(textOf(spans[0]), '已接收 0 条问答');
    assert.equal(spans[1], byId('updated-at'));
  });

  test('every id the client looks up is there once', () => {
    const ids = all.map((el) => attrsOf(el).id).filter(Boolean);
    assert.equal(new Set(ids).size, ids.length);
    assert.equal(ids.length, elementCases.length);
  });
});

describe('page with scripts switched off', () => {
  /** @type {import('playwright-core').BrowserContext} */
  let context;
  /** @type {import('playwright-core').Page} */
  let page;

  before(async () => {
    context = await board.browser.newContext({ javaScriptEnabled: false, viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    await page.goto(`${board.server.origin}/`);
  });

  after(async () => {
    await context?.close();
  });

  test('shows the connecting state: grey dot, amber pill, green button, A30, empty board', async () => {
    const look = await page.evaluate(() => {
      const style = (id) => getComputedStyle(document.getElementById(id));
      const text = (id) => document.getElementById(id).innerText;
      return {
        dot: style('status-dot').backgroundColor,
        status: text('status-text'),
        pill: [text('accept-pill'), style('accept-pill').color, style('accept-pill').backgroundColor],
        toggle: [text('accept-toggle'), style('accept-toggle').backgroundColor, style('accept-toggle').color],
        reset: text('font-reset'),
        fullscreen: text('fullscreen-toggle'),
        clear: text('clear-board'),
        emptyShown: style('empty-state').display !== 'none',
        address: text('local-address'),
        footer: document.querySelector('footer').innerText.replace(/\s+/g, ' '),
        answerSize: getComputedStyle(document.documentElement).getPropertyValue('--answer-size').trim(),
      };
    });
    assert.deepEqual(look, {
      dot: 'rgb(195, 204, 198)',
      status: '正在连接本机显示服务…',
      pill: ['已暂停接收', 'rgb(163, 91, 0)', 'rgb(253, 243, 227)'],
      toggle: ['开始接受', 'rgb(22, 121, 77)', 'rgb(255, 255, 255)'],
      reset: 'A30',
      fullscreen: '最大化',
      clear: '清屏',
      emptyShown: true,
      address: '',
      footer: '已接收 0 条问答 尚未收到内容',
      answerSize: '30px',
    });
  });

  test('the style sheet styles the states the client switches', async () => {
    const look = await page.evaluate(() => {
      const probe = (html) => {
        const holder = document.createElement('div');
        holder.innerHTML = html;
        document.getElementById('card-list').append(holder);
        return holder.firstElementChild;
      };
      const dot = document.getElementById('status-dot');
      dot.classList.add('online');
      const online = getComputedStyle(dot).backgroundColor;
      dot.classList.replace('online', 'offline');
      const offline = getComputedStyle(dot).backgroundColor;
      const pill = document.getElementById('accept-pill');
      pill.classList.add('accepting');
      const accepting = getComputedStyle(pill).color;
      const card = probe(
        '<article class="card latest"><div class="card-header"><span class="card-badges" hidden><span class="badge">最新</span></span></div>' +
          '<div class="answer"><div class="body"><p>x<span class="caret"></span></p></div></div></article>',
      );
      const caret = getComputedStyle(card.querySelector('.caret'));
      return {
        online,
        offline,
        accepting,
        latestBorder: getComputedStyle(card).borderTopColor,
        hiddenBadges: getComputedStyle(card.querySelector('.card-badges')).display,
        caret: [
          caret.animationName,
          caret.animationDuration,
          caret.animationTimingFunction,
          caret.animationIterationCount,
        ],
        caretBox: [caret.display, caret.backgroundColor],
      };
    });
    assert.deepEqual(look, {
      online: 'rgb(22, 121, 77)',
      offline: 'rgb(192, 57, 43)',
      accepting: 'rgb(22, 121, 77)',
      latestBorder: 'rgb(183, 220, 200)',
      hiddenBadges: 'none',
      caret: ['caret-blink', '1s', 'steps(1)', 'infinite'],
      caretBox: ['inline-block', 'rgb(22, 121, 77)'],
    });
  });

  test('the caret blinks hard: fully visible, then fully invisible, no fade', async () => {
    const opacities = await page.evaluate(() => {
      const caret = document.createElement('span');
      caret.className = 'caret';
      const body = document.createElement('div');
      body.className = 'body';
      const answer = document.createElement('div');
      answer.className = 'answer';
      body.append(caret);
      answer.append(body);
      document.body.append(answer);
      const [animation] = caret.getAnimations();
      animation.pause();
      return [0, 250, 499, 500, 750, 999, 1000, 1250].map((t) => {
        animation.currentTime = t;
        return getComputedStyle(caret).opacity;
      });
    });
    assert.deepEqual(opacities, ['1', '1', '1', '0', '0', '0', '1', '1']);
  });

  test('a narrow window uses 16 px side padding and the smaller default sizes', async () => {
    await page.setViewportSize({ width: 900, height: 800 });
    const narrow = await page.evaluate(() => ({
      board: getComputedStyle(document.querySelector('.board')).paddingLeft,
      topbar: getComputedStyle(document.querySelector('.topbar')).paddingRight,
      footer: getComputedStyle(document.querySelector('.footer')).paddingLeft,
      answer: getComputedStyle(document.documentElement).getPropertyValue('--answer-size').trim(),
      question: getComputedStyle(document.documentElement).getPropertyValue('--question-size').trim(),
    }));
    await page.setViewportSize({ width: 901, height: 800 });
    const wide = await page.evaluate(() => getComputedStyle(document.querySelector('.board')).paddingLeft);
    assert.deepEqual(narrow, { board: '16px', topbar: '16px', footer: '16px', answer: '24px', question: '18px' });
    assert.equal(wide, '28px');
  });
});

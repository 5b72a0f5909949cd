// The page in the dark and on a phone: the dark theme follows the system until
// the toggle picks one (remembered), every text keeps AA contrast in both
// themes, and on a 390×844 phone the top bar stays small and cards use the width.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, openBoard, waitForCards } from './support/browser.mjs';
import { push, startServer, stopServer } from './support/server.mjs';

/** @type {import('playwright-core').Browser} */
let browser;
/** @type {import('./support/server.mjs').Server} */
let server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  await push(server, {
    id: 'a',
    question: '讲讲 TCP 握手',
    answer: '三次握手：`SYN`、**SYN-ACK**、ACK。\n\n> 追问\n\n```go\nfunc f() {}\n```',
    streaming: true,
  });
});

after(async () => {
  await browser?.close();
  await stopServer(server);
});

/**
 * Contrast ratios of every text the page shows against the background behind
 * it, as WCAG 2 computes them, by the element that holds the text.
 */
function contrasts(page) {
  return page.evaluate(() => {
    const rgb = (value) => (value.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = ([r, g, b]) => {
      const lin = (c) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    // The first opaque background from the element up.
    const background = (el) => {
      for (let at = el; at; at = at.parentElement) {
        const [r, g, b, a = 1] = rgb(getComputedStyle(at).backgroundColor);
        if (a > 0.5 && getComputedStyle(at).backgroundColor !== 'rgba(0, 0, 0, 0)') return [r, g, b];
      }
      return [255, 255, 255];
    };
    const selectors = [
      '#status-text',
      '#accept-pill',
      '#accept-toggle',
      '#font-decrease',
      '#clear-board',
      '.card .index',
      '.card .meta',
      '.badge',
      '.badge.streaming',
      '.question .label',
      '.question .text',
      '.answer .body p',
      '.answer .body code',
      '.answer .body blockquote',
      '.code-block code',
      '#counter',
      '#updated-at',
    ];
    return selectors.map((selector) => {
      const el = document.querySelector(selector);
      const fg = luminance(rgb(getComputedStyle(el).color));
      const bg = luminance(background(el));
      const ratio = (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
      return { selector, ratio: Math.round(ratio * 100) / 100 };
    });
  });
}

for (const scheme of ['light', 'dark']) {
  test(`${scheme} system theme: followed, and every text at least 4.5:1`, async () => {
    const { context, page } = await openBoard(browser, server.origin, { colorScheme: scheme });
    await waitForCards(page, 1);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, scheme === 'dark' ? 'rgb(17, 24, 20)' : 'rgb(245, 247, 242)');
    for (const { selector, ratio } of await contrasts(page)) assert.ok(ratio >= 4.5, `${selector}: ${ratio}`);
    await context.close();
  });
}

const toggleCases = [
  { system: 'dark', picked: 'light', label: '深色', background: 'rgb(245, 247, 242)' },
  { system: 'light', picked: 'dark', label: '浅色', background: 'rgb(17, 24, 20)' },
];
for (const { system, picked, label, background } of toggleCases) {
  test(`the toggle overrides a ${system} system theme with ${picked}, and is remembered`, async () => {
    const { context, page } = await openBoard(browser, server.origin, { colorScheme: system });
    assert.equal(await page.textContent('#theme-toggle'), label === '深色' ? '浅色' : '深色');
    await page.click('#theme-toggle');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), background);
    assert.equal(await page.textContent('#theme-toggle'), label);
    await page.reload();
    await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, picked);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), background);
    assert.equal(await page.evaluate(() => localStorage.getItem('corvelanter.theme')), picked);
    await context.close();
  });
}

test('on a 390×844 phone the top bar takes at most a tenth of the screen and cards use the width', async () => {
  const { context, page } = await openBoard(browser, server.origin, {
    viewport: { width: 390, height: 844 },
    isMobile: true,
    hasTouch: true,
  });
  await waitForCards(page, 1);
  const layout = await page.evaluate(() => ({
    bar: document.querySelector('.topbar').getBoundingClientRect().height,
    card: document.querySelector('.card').getBoundingClientRect().width,
    page: document.documentElement.clientWidth,
    wide: document.documentElement.scrollWidth,
  }));
  assert.ok(layout.bar <= 84.4, `top bar ${layout.bar}px high`);
  assert.ok(layout.card >= layout.page - 16, `card ${layout.card}px wide on a ${layout.page}px page`);
  assert.equal(layout.wide, layout.page, 'nothing makes the page scroll sideways');
  // Every control is still there, in the menu (second-device.test.mjs checks each one).
  await page.tap('#menu-toggle');
  assert.ok(await page.locator('#clear-board').isVisible());
  await context.close();
});

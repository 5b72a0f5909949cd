// Debian's chromium driven by playwright-core, and small page helpers that wait
// for conditions instead of sleeping.
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

/** How long a page condition may take: a push reaches the page in milliseconds. */
export const WAIT_MS = 10000;

export const TEXT = Object.freeze({
  connecting: '正在连接本机显示服务…',
  accepting: '正在接收面试助手推送的问题',
  paused: '已暂停接收，问题仍会保存在面试助手中',
  lost: '与显示服务的连接已断开，正在自动重连…',
});

/**
 * @param {string[]} [extraArgs] further Chromium switches (a host-resolver rule, say)
 * @returns {Promise<import('playwright-core').Browser>}
 */
export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

/**
 * A fresh context (own storage) and page showing the board, waiting until the
 * event stream is open and the first snapshot drawn.
 * @param {import('playwright-core').Browser} browser
 * @param {string} origin
 * @param {import('playwright-core').BrowserContextOptions} [options]
 * @param {{prepare?: (context: import('playwright-core').BrowserContext) => Promise<void>}} [setup]
 *   prepare: routes or init scripts for the context, installed before the page loads
 */
export async function openBoard(browser, origin, options = {}, setup = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC', ...options });
  context.setDefaultTimeout(WAIT_MS);
  if (setup.prepare) await setup.prepare(context);
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  await waitForStatus(page, 'online');
  return { context, page };
}

/**
 * Waits until the status dot shows the mode, and the status line the text when given.
 * @param {import('playwright-core').Page} page
 * @param {'online' | 'offline'} mode
 * @param {string} [text]
 * @param {number} [timeout]
 */
export async function waitForStatus(page, mode, text, timeout = WAIT_MS) {
  await page.waitForFunction(
    ([m, t]) =>
      document.getElementById('status-dot').classList.contains(m) &&
      (t === null || document.getElementById('status-text').textContent === t),
    [mode, text ?? null],
    { timeout },
  );
}

/**
 * Waits until the element's text content equals the text.
 * @param {import('playwright-core').Page} page
 * @param {string} selector
 * @param {string} text
 */
export async function waitForText(page, selector, text) {
  await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text], {
    timeout: WAIT_MS,
  });
}

/**
 * Waits until the board shows this many cards.
 * @param {import('playwright-core').Page} page
 * @param {number} count
 */
export async function waitForCards(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#card-list > .card').length === n, count, {
    timeout: WAIT_MS,
  });
}

/**
 * Lets the page draw two more frames: after that, a smooth scroll or a
 * transition started by the last change has visibly begun.
 * @param {import('playwright-core').Page} page
 */
export async function nextFrames(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

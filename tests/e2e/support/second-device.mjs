// A second device: the page as a phone on the LAN sees it. Chromium resolves
// PHONE_HOST to 127.0.0.1 (--host-resolver-rules), so every request stays on
// loopback, yet the page's origin is a plain-http host name: not a secure
// context, no navigator.wakeLock, exactly like http://192.168.x.y:10087 on a
// phone. The contexts have a phone's viewport, touch and mobile layout.
import { PNG } from 'pngjs';
import jsQR from 'jsqr';

import { WAIT_MS, launchBrowser, waitForStatus } from './browser.mjs';

/** A name no resolver knows: only the rule below makes it reachable, and only on loopback. */
export const PHONE_HOST = 'phone.corvelanter.test';

/** The two phone sizes the page must fit: a common large phone and a small one. */
export const PHONES = Object.freeze([
  { name: '390×844', viewport: { width: 390, height: 844 } },
  { name: '360×640', viewport: { width: 360, height: 640 } },
]);

/** @returns {Promise<import('playwright-core').Browser>} */
export function launchSecondDevice() {
  // Every other name fails to resolve, so nothing can leave the machine.
  return launchBrowser([`--host-resolver-rules=MAP ${PHONE_HOST} 127.0.0.1, EXCLUDE 127.0.0.1, MAP * ~NOTFOUND`]);
}

/**
 * The page address as the phone opens it.
 * @param {{port: number}} server
 * @param {string} [token]
 */
export function phoneURL(server, token) {
  return `http://${PHONE_HOST}:${server.port}/${token ? `${token}/` : ''}`;
}

/**
 * A phone's context: viewport, touch, mobile layout, a high-density screen.
 * @param {import('playwright-core').Browser} browser
 * @param {{width: number, height: number}} viewport
 * @param {{prepare?: (context: import('playwright-core').BrowserContext) => Promise<void>}} [setup]
 */
export async function phoneContext(browser, viewport, setup = {}) {
  const context = await browser.newContext({
    viewport,
    isMobile: true,
    hasTouch: true,
    deviceScaleFactor: 2,
    timezoneId: 'UTC',
  });
  context.setDefaultTimeout(WAIT_MS);
  if (setup.prepare) await setup.prepare(context);
  return context;
}

/**
 * Opens the board on a phone and waits until it is online.
 * @param {import('playwright-core').Browser} browser
 * @param {string} url
 * @param {{width: number, height: number}} viewport
 * @param {{prepare?: (context: import('playwright-core').BrowserContext) => Promise<void>}} [setup]
 */
export async function openOnPhone(browser, url, viewport, setup = {}) {
  const context = await phoneContext(browser, viewport, setup);
  const page = await context.newPage();
  await page.goto(url);
  await waitForStatus(page, 'online');
  return { context, page };
}

/**
 * Decodes the QR code that a screenshot of the element shows, as a phone's
 * camera would read it off the screen.
 * @param {import('playwright-core').Locator} locator
 * @returns {Promise<string | null>} the text, or null when no code is found
 */
export async function scanCode(locator) {
  const png = PNG.sync.read(await locator.screenshot());
  const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
  return code ? code.data : null;
}

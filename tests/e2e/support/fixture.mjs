// The hooks most browser test files share, so each file states only what differs.
import { after, afterEach, before, beforeEach } from 'node:test';

import { WAIT_MS, launchBrowser, openBoard } from './browser.mjs';
import { startServer, stopServer } from './server.mjs';

/**
 * The objects of the running test.
 * @typedef {object} BoardFixture
 * @property {import('playwright-core').Browser} browser one Chromium for the whole file
 * @property {import('./server.mjs').Server} server the server the board is on
 * @property {import('playwright-core').BrowserContext} context
 * @property {import('playwright-core').Page} page the board on that server, online
 */

/**
 * Registers the hooks for a file whose tests start their own servers: Chromium is
 * started once for the file and closed after it.
 * @returns {{browser: import('playwright-core').Browser}} filled in before the first test
 */
export function useBrowser() {
  const fixture = /** @type {{browser: import('playwright-core').Browser}} */ ({});
  before(async () => {
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
  });
  return fixture;
}

/**
 * Registers the hooks: Chromium is started once for the file; each test gets a new
 * server and a page of the board on it, and both are closed after the test. Hooks a
 * file registers afterwards run after these, so they see the fixture filled in.
 * @param {object} [openOptions] browser-context options for openBoard (viewport and the like)
 * @returns {BoardFixture} filled in anew before each test
 */
export function useBoardPerTest(openOptions = {}) {
  const fixture = /** @type {BoardFixture} */ (useBrowser());
  beforeEach(async () => {
    fixture.server = await startServer();
    Object.assign(fixture, await openBoard(fixture.browser, fixture.server.origin, openOptions));
  });
  afterEach(async () => {
    await fixture.context?.close();
    await stopServer(fixture.server);
  });
  return fixture;
}

/**
 * Registers the hooks for a file whose tests share one server: Chromium and the
 * server are started once for the file and closed after it.
 * @param {object} [serverOptions] options for startServer
 * @returns {{browser: import('playwright-core').Browser, server: import('./server.mjs').Server}}
 *   filled in before the first test
 */
export function useSharedServer(serverOptions) {
  const fixture = /** @type {{browser: import('playwright-core').Browser, server: import('./server.mjs').Server}} */ (
    useBrowser()
  );
  before(async () => {
    fixture.server = await startServer(serverOptions);
  });
  after(async () => {
    await stopServer(fixture.server);
  });
  return fixture;
}

/**
 * Registers the hooks for a file whose tests share one server and each open their
 * own pages: a fresh browser context per test, closed after it.
 * @param {object} [contextOptions] options for browser.newContext (viewport, time zone)
 * @returns {{browser: import('playwright-core').Browser, server: import('./server.mjs').Server,
 *   context: import('playwright-core').BrowserContext}} filled in anew before each test
 */
export function useContextPerTest(contextOptions = {}) {
  const fixture = /** @type {ReturnType<typeof useContextPerTest>} */ (useSharedServer());
  beforeEach(async () => {
    fixture.context = await fixture.browser.newContext(contextOptions);
    fixture.context.setDefaultTimeout(WAIT_MS);
  });
  afterEach(async () => {
    await fixture.context?.close();
  });
  return fixture;
}

/**
 * Registers the hooks for a file whose tests share one server and each get a page
 * of the board on it, online, closed after the test.
 * @param {object} [openOptions] browser-context options for openBoard
 * @returns {BoardFixture} the page filled in anew before each test
 */
export function useBoardOnSharedServer(openOptions = {}) {
  const fixture = /** @type {BoardFixture} */ (useSharedServer());
  beforeEach(async () => {
    Object.assign(fixture, await openBoard(fixture.browser, fixture.server.origin, openOptions));
  });
  afterEach(async () => {
    await fixture.context?.close();
  });
  return fixture;
}

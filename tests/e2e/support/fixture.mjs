// The hooks most browser test files share, so each file states only what differs.
import { after, afterEach, before, beforeEach } from 'node:test';

import { launchBrowser, openBoard } from './browser.mjs';
import { startServer, stopServer } from './server.mjs';

/**
 * The objects of the running test.
 * @typedef {object} BoardFixture
 * @property {import('playwright-core').Browser} browser one Chromium for the whole file
 * @property {import('./server.mjs').Server} server a fresh server for each test
 * @property {import('playwright-core').BrowserContext} context
 * @property {import('playwright-core').Page} page the board on that server, online
 */

/**
 * Registers the hooks: Chromium is started once for the file; each test gets a new
 * server and a page of the board on it, and both are closed after the test. Hooks a
 * file registers afterwards run after these, so they see the fixture filled in.
 * @param {object} [openOptions] browser-context options for openBoard (viewport and the like)
 * @returns {BoardFixture} filled in anew before each test
 */
export function useBoardPerTest(openOptions = {}) {
  const fixture = /** @type {BoardFixture} */ ({});
  before(async () => {
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
  });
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

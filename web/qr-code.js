// The way onto a second device: the QR code of the address the page's address
// line shows (with the access token, when there is one), so a phone opens the
// board by scanning instead of typing an IP address, a port and 24 random
// characters. One code per LAN address where the computer has several.
//
// The encoder is qrcode-generator from Debian's node-qrcode-generator, compiled
// in and served as vendor/qrcode.js. It is a classic script that sets a global
// `qrcode`, so it is loaded by a script element (allowed by script-src 'self')
// the first time a code is drawn, not with every page.
//
// A code is drawn on a canvas, black on white whatever the theme, with the quiet
// zone of four modules that readers need, at least MIN_CODE_PX wide and with
// whole CSS pixels per module, so it stays sharp and a phone can read it across
// a desk. A loopback address is never drawn: no other device could open it.

import { elements } from './elements.js';

const LIBRARY_URL = 'vendor/qrcode.js';
/** Width of a code with its quiet zone, in CSS pixels: readable from about a metre. */
const MIN_CODE_PX = 200;
/** Light modules around the code, as the QR standard asks. */
const QUIET_MODULES = 4;
/** Medium error correction: survives glare and a screen's moiré, and keeps the code small. */
const ERROR_CORRECTION = 'M';

const TEXT_LOOPBACK =
  '本机只在回环地址上监听，其他设备无法连接。要在手机或平板上打开，请用 -addr :10087（所有网卡）启动 corvelanter。';
const TEXT_NO_LAN = '没有找到本机的局域网地址：连上 Wi-Fi 或网线后重新打开本页，再用手机扫码。';
const TEXT_NO_ENCODER = '二维码无法生成：请在手机浏览器中手动输入上面的地址。';
const TEXT_SCAN = '用手机或平板扫码即可打开本页（需与本机在同一局域网）';

/**
 * @typedef {object} QRCodeModel what qrcode-generator's qrcode() returns
 * @property {(data: string, mode?: string) => void} addData
 * @property {() => void} make
 * @property {() => number} getModuleCount
 * @property {(row: number, col: number) => boolean} isDark
 */
/** @typedef {(typeNumber: number, errorCorrection: string) => QRCodeModel} QRCodeFactory */

/** @type {Promise<QRCodeFactory> | null} */
let library = null;

/** @returns {Promise<QRCodeFactory>} qrcode-generator's factory, loaded once */
function loadLibrary() {
  if (library) return library;
  library = new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = LIBRARY_URL;
    script.addEventListener('load', () => {
      const factory = /** @type {{qrcode?: QRCodeFactory}} */ (/** @type {unknown} */ (window)).qrcode;
      if (typeof factory === 'function') resolve(factory);
      else reject(new Error('qrcode-generator did not load'));
    });
    script.addEventListener('error', () => reject(new Error(`${LIBRARY_URL} did not load`)));
    document.head.append(script);
  });
  // A failed load may be a passing network fault: the next drawing tries again.
  library.catch(() => {
    library = null;
  });
  return library;
}

/**
 * True for an address no other device can open: 127.x.y.z, localhost, [::1].
 * @param {string} url
 */
export function isLoopbackURL(url) {
  let host;
  try {
    host = new URL(url).hostname;
  } catch {
    return false;
  }
  return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

/**
 * @param {QRCodeFactory} factory
 * @param {string} text
 * @returns {HTMLCanvasElement}
 */
function drawCode(factory, text) {
  const model = factory(0, ERROR_CORRECTION);
  // Byte mode: the URL as it is, UTF-8; a scanner gives back exactly this text.
  model.addData(text, 'Byte');
  model.make();
  const modules = model.getModuleCount();
  const side = modules + 2 * QUIET_MODULES;
  const moduleCss = Math.ceil(MIN_CODE_PX / side);
  const sizeCss = side * moduleCss;
  const ratio = Math.max(1, Math.round(window.devicePixelRatio || 1));
  const unit = moduleCss * ratio;

  const canvas = document.createElement('canvas');
  canvas.className = 'qr-canvas';
  canvas.width = sizeCss * ratio;
  canvas.height = sizeCss * ratio;
  canvas.style.width = `${sizeCss}px`;
  canvas.style.height = `${sizeCss}px`;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', `二维码：${text}`);
  canvas.dataset.text = text;
  const context = canvas.getContext('2d');
  if (!context) return canvas;
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = '#000000';
  for (let row = 0; row < modules; row += 1) {
    for (let col = 0; col < modules; col += 1) {
      if (model.isDark(row, col)) {
        context.fillRect((col + QUIET_MODULES) * unit, (row + QUIET_MODULES) * unit, unit, unit);
      }
    }
  }
  return canvas;
}

/**
 * @param {string} className
 * @param {string} text
 */
function note(className, text) {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

/**
 * What a place that offers the page to other devices shows: one code per
 * address, or why there is none.
 * @typedef {object} EntryCodes
 * @property {string[]} urls the page addresses to encode, the address line's first
 * @property {boolean} fromServer whether the server named them (else the page's own origin stands in)
 */

/**
 * Fills the container with the codes of the addresses, or with the reason there
 * are none. Replaces whatever it showed before.
 * @param {HTMLElement} container
 * @param {EntryCodes} codes
 */
export async function showEntryCodes(container, codes) {
  const urls = codes.urls.filter((url) => !isLoopbackURL(url));
  if (urls.length === 0) {
    container.replaceChildren(note('qr-note', codes.fromServer ? TEXT_LOOPBACK : TEXT_NO_LAN));
    container.dataset.state = 'none';
    return;
  }
  let factory;
  try {
    factory = await loadLibrary();
  } catch {
    container.replaceChildren(note('qr-note', TEXT_NO_ENCODER));
    container.dataset.state = 'failed';
    return;
  }
  const figures = urls.map((url) => {
    const figure = document.createElement('figure');
    figure.className = 'qr-code';
    const caption = document.createElement('figcaption');
    caption.textContent = url;
    figure.append(drawCode(factory, url), caption);
    return figure;
  });
  const list = document.createElement('div');
  list.className = 'qr-list';
  list.append(...figures);
  container.replaceChildren(note('qr-hint', TEXT_SCAN), list);
  container.dataset.state = 'codes';
}

// ---- Where the codes are shown -----------------------------------------------

/** @type {EntryCodes | null} the addresses last given by the page */
let current = null;

/**
 * The page's addresses changed (they are read at start and when the dialog
 * opens): the empty state's codes, and the dialog's while it is open, show them.
 * @param {EntryCodes} codes
 */
export function offerEntry(codes) {
  current = codes;
  showEntryCodes(elements.emptyCodes, codes);
  if (elements.phoneDialog.open) showEntryCodes(elements.dialogCodes, codes);
}

/**
 * Binds the "手机扫码打开" button and its dialog.
 * @param {() => Promise<void>} refresh reads the addresses again and calls offerEntry
 */
export function bindEntryDialog(refresh) {
  elements.phoneOpen.addEventListener('click', () => {
    if (!elements.phoneDialog.open) elements.phoneDialog.showModal();
    if (current) showEntryCodes(elements.dialogCodes, current);
    // An interface may have come up since the page loaded.
    refresh();
  });
  elements.phoneDialogClose.addEventListener('click', () => elements.phoneDialog.close());
}

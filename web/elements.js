// The page's elements that the scripts drive, looked up once by id when the
// page starts. A missing one is a broken page, said at once rather than later.

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function byId(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error(`页面缺少元素 #${id}`);
  return element;
}

export const elements = {
  topBar: byId('top-bar'),
  statusDot: byId('status-dot'),
  statusText: byId('status-text'),
  acceptPill: byId('accept-pill'),
  acceptToggle: /** @type {HTMLButtonElement} */ (byId('accept-toggle')),
  fontDecrease: byId('font-decrease'),
  fontIncrease: byId('font-increase'),
  fontReset: byId('font-reset'),
  fontSizeLabel: byId('font-value'),
  fullscreenToggle: byId('fullscreen-toggle'),
  themeToggle: byId('theme-toggle'),
  codeWrapToggle: byId('code-wrap-toggle'),
  exportBoard: byId('export-board'),
  clearBoard: /** @type {HTMLButtonElement} */ (byId('clear-board')),
  emptyState: byId('empty-state'),
  localAddress: byId('local-address'),
  emptyCodes: byId('empty-codes'),
  phoneOpen: byId('phone-open'),
  phoneDialog: /** @type {HTMLDialogElement} */ (byId('phone-dialog')),
  phoneDialogClose: byId('phone-dialog-close'),
  dialogCodes: byId('dialog-codes'),
  menuToggle: byId('menu-toggle'),
  toolbarMore: byId('toolbar-more'),
  cardList: byId('card-list'),
  announcer: byId('announcer'),
  counter: byId('counter'),
  updatedAt: byId('updated-at'),
};

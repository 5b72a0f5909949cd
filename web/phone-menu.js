// The toolbar on a phone: the accept pill, the accept switch and a "更多"
// button stay in the top bar; the other controls open below it as a menu, so
// every one is reachable without scrolling sideways. On wider windows the menu
// button is hidden and the controls stand in the bar as before (styles.css).

import { elements } from './elements.js';

/** @param {boolean} open */
function setMenuOpen(open) {
  elements.toolbarMore.classList.toggle('open', open);
  elements.menuToggle.setAttribute('aria-expanded', String(open));
}

export function bindPhoneMenu() {
  elements.menuToggle.addEventListener('click', () => {
    setMenuOpen(!elements.toolbarMore.classList.contains('open'));
  });
  // A control that does its job in one click closes the menu; the font buttons
  // are pressed several times in a row, so the menu stays open for them.
  elements.toolbarMore.addEventListener('click', (event) => {
    const target = /** @type {Element} */ (event.target);
    if (target.closest('button') && !target.closest('.font-group')) setMenuOpen(false);
  });
  // A tap anywhere else, or Escape, closes it too.
  document.addEventListener('click', (event) => {
    const target = /** @type {Element} */ (event.target);
    if (!target.closest('#toolbar-more, #menu-toggle')) setMenuOpen(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') setMenuOpen(false);
  });
}

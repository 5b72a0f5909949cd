// Light or dark: the page follows the system's prefers-color-scheme until the
// reader picks one with the toggle; the pick is remembered in this browser.

const THEME_KEY = 'corvelanter.theme';

/** @returns {'light' | 'dark' | null} the remembered pick, or null to follow the system */
function readTheme() {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    return stored === 'light' || stored === 'dark' ? stored : null;
  } catch {
    return null;
  }
}

/** @returns {'light' | 'dark'} the theme the page shows now */
function currentTheme() {
  const picked = document.documentElement.dataset.theme;
  if (picked === 'light' || picked === 'dark') return picked;
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

/** @param {HTMLElement} toggle */
function labelToggle(toggle) {
  // The label names what a click does.
  toggle.textContent = currentTheme() === 'dark' ? '浅色' : '深色';
}

/**
 * Applies the remembered pick and binds the toggle.
 * @param {HTMLElement} toggle
 */
export function bindTheme(toggle) {
  const picked = readTheme();
  if (picked) document.documentElement.dataset.theme = picked;
  labelToggle(toggle);
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => labelToggle(toggle));
  toggle.addEventListener('click', () => {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    document.documentElement.dataset.theme = next;
    try {
      window.localStorage.setItem(THEME_KEY, next);
    } catch {
      // Only the next visit forgets the pick.
    }
    labelToggle(toggle);
  });
}

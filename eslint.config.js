// ESLint over the page, its tests, the benchmarks and the examples: the rules that
// find real faults (unused names, undeclared globals, unreachable code). Layout is
// Prettier's job (.prettierrc.json), so eslint-config-prettier turns off every
// rule that would argue with it.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

export default [
  { ignores: ['build/', 'node_modules/', 'dist/', 'fuzz/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    rules: {
      // A parameter or caught error may be named for the reader and left unused.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
    },
  },
  // The page and its worker run in the browser.
  { files: ['web/**/*.js'], languageOptions: { globals: { ...globals.browser } } },
  { files: ['web/highlight-worker.js'], languageOptions: { globals: { ...globals.worker } } },
  // Tests, benchmarks, examples and scripts run in Node.js; the browser tests also
  // hand functions to the page (page.evaluate), which see the browser's globals.
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', 'examples/**/*.mjs', 'scripts/**/*.mjs', '*.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ['tests/e2e/**/*.mjs', 'bench/**/*.mjs', 'scripts/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser } },
  },
  // The renderer's patterns name control characters on purpose: it strips and
  // escapes them.
  { files: ['web/markdown.js'], rules: { 'no-control-regex': 'off' } },
  prettier,
];

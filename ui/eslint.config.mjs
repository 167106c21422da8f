// One linter for every script of the project: the pages (TypeScript, run in the browser),
// and the end-to-end tests and benchmarks (plain modules run by Node, which no compiler
// checks). Run from the repository root: `make lint`.
import js from '@eslint/js';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['**/node_modules/**', '**/dist/**', 'build/**'] },
  {
    files: ['ui/**/*.ts'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    // The DOM's type-only names are not in the browser's globals; the compiler checks them.
    languageOptions: { globals: { ...globals.browser, EventListener: 'readonly', HTMLElementTagNameMap: 'readonly' } },
    rules: {
      // The compiler checks names in TypeScript too, but the linter keeps one rule set for every script.
      'no-undef': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // Tests run in Node.
    files: ['ui/**/*.test.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    files: ['ui/**/*.worker.ts'],
    languageOptions: { globals: globals.worker },
  },
  {
    files: ['ui/*.config.{ts,mjs}'],
    languageOptions: { globals: globals.node },
  },
  {
    files: ['e2e/**/*.mjs', 'bench/**/*.mjs'],
    extends: [js.configs.recommended],
    languageOptions: {
      globals: globals.node,
      ecmaVersion: 'latest',
      sourceType: 'module',
    },
    rules: { 'no-undef': 'error' },
  },
  {
    // Functions these scripts hand to page.evaluate() run in the page, with its globals.
    files: ['e2e/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser } },
  },
);

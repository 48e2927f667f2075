// The interface's lint rules: ESLint's recommended ones and eslint-plugin-vue's for Vue 3.
// Layout is left to Prettier (scripts/check-style runs both).
import { fileURLToPath } from 'node:url'
import js from '@eslint/js'
import { defineConfig } from 'eslint/config'
import prettier from 'eslint-config-prettier/flat'
import vue from 'eslint-plugin-vue'
import globals from 'globals'

export default defineConfig({
  // Paths from the repository's root, so that the browser drivers under tests/ and bench/ are
  // linted by the same rules, from wherever eslint runs.
  basePath: fileURLToPath(new URL('..', import.meta.url)),
  extends: [
    { ignores: ['ui/dist/'] },
    js.configs.recommended,
    vue.configs['flat/recommended'],
    { files: ['ui/src/**/*.{js,vue}'], languageOptions: { globals: globals.browser } },
    // The tests run under jsdom; Vitest's functions are imported by each test.
    { files: ['ui/tests/**/*.js'], languageOptions: { globals: { ...globals.browser, ...globals.node } } },
    { files: ['ui/*.js'], languageOptions: { globals: globals.node } },
    // Node scripts whose callbacks also run inside the page they drive.
    {
      files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
      languageOptions: { globals: { ...globals.node, ...globals.browser } },
    },
    {
      rules: {
        // Pages and panels are named by their one subject: Library, Android, Toasts.
        'vue/multi-word-component-names': 'off',
        // A name starting with _ is there only to be counted, as a for…in's key.
        'no-unused-vars': ['error', { varsIgnorePattern: '^_' }],
      },
    },
    prettier,
  ],
})

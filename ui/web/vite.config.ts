import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import vuetify from 'vite-plugin-vuetify';
import { favicon } from './vite-plugins/favicon.ts';

export default defineConfig({
  plugins: [
    vue(),
    // Every library component or directive that a template names is imported where it is used, so a
    // view's chunk carries what it shows and the main chunk only what the first screens need.
    vuetify({ autoImport: true }),
    favicon(fileURLToPath(new URL('../shell/icons/icon.png', import.meta.url))),
  ],
  define: {
    // Composition mode only; no devtools hooks in the shipped page.
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    // Messages are compiled to trees that are walked, not to functions made from text: the page's security
    // policy runs no code made at run time.
    __INTLIFY_JIT_COMPILATION__: true,
  },
  // Addresses relative to each file: the bridge serves the interface's files below a per-run prefix, and
  // relative imports and preloads stay below it by themselves (the entry page gets the prefix from the
  // bridge).
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The main chunk holds the libraries and the frame (layouts, overlay); the wizard and the route views
    // get chunks of their own.
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.ts'],
  },
});

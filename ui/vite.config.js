import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The build output is embedded into the program, compressed: exactly the entry page, the
// favicon, one style sheet, the application script, the 3D-logo chunk and the worker that
// unpacks long answers.
export default defineConfig({
  plugins: [vue()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // The page's policy allows scripts by hash and origin only; the preload helper would
    // otherwise inject <link> tags the page does not need.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // The 3D library alone is over half a megabyte; it loads after the interface is shown.
    chunkSizeWarningLimit: 600,
    rolldownOptions: {
      output: {
        // The one style sheet is named after the entry, like the application script.
        assetFileNames: (asset) =>
          (asset.names ?? []).some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
  },
})

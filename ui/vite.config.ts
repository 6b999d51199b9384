import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { pageOutput } from './page-output.mjs';

export default defineConfig({
  plugins: [react()],
  // The page is served from the application's own scheme: relative paths keep
  // it working whatever the scheme's origin is.
  base: './',
  build: {
    outDir: pageOutput,
    emptyOutDir: true,
    // Everything must be a .js/.css file the asset table can carry: no data:
    // URLs and no stray asset types.
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}', 'kilavuz/*.test.mjs'],
  },
});

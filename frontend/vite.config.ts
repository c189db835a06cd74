/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The built folder is embedded into orvane-desktop, which serves it under its
// own origin with a content security policy that forbids inline scripts: the
// build must emit only files, never inline code.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { host: '127.0.0.1', port: 1421, strictPort: true },
  test: {
    maxWorkers: 2,
    // A file's first case, or a hook that imports afresh after
    // resetModules, loads the page's modules; on a loaded machine that alone
    // can pass the defaults (5 s for cases, 10 s for hooks).
    testTimeout: 20_000,
    hookTimeout: 20_000,
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});

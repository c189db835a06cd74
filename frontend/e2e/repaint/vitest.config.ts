import { defineConfig } from 'vitest/config';

// The host's repaint judged in the page's own terminal (xterm.js headless in
// Node, with the page's options and addons). Needs the host's repaint probe:
// ORVANE_REPAINT_PROBE names it (ctest sets it).
export default defineConfig({
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['**/*.fidelity.ts'],
    environment: 'node',
    testTimeout: 120_000,
  },
});

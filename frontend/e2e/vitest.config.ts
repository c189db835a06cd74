import { defineConfig } from 'vitest/config';

// The browser suites: Node drives Debian's Chromium through playwright-core.
export default defineConfig({
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['**/*.e2e.ts', '**/*.tour.ts', '**/*.webkit.ts', '**/*.desktop.ts', '**/*.bridge.ts'],
    environment: 'node',
    globalSetup: ['./global_setup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    maxWorkers: 2,
    // Chromium answers through Node bindings; on a loaded machine a round
    // trip can take far longer than the one-second default.
    expect: { poll: { timeout: 20_000, interval: 50 } },
  },
});

import { build } from 'vite';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    harnessDist: string;
    appDist: string;
  }
}

// Builds the harness page once per run, into a folder of the run's own (runs
// of several suites may go on at the same time). The application is the one
// the build made ($ORVANE_PAGE_DIST, set by ctest), else built here too.
export default async function setup(project: TestProject): Promise<() => void> {
  const made: string[] = [];
  const outDir = mkdtempSync(join(tmpdir(), 'orvane-harness-'));
  made.push(outDir);
  await build({
    configFile: false,
    root: fileURLToPath(new URL('./harness', import.meta.url)),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, target: 'es2022' },
  });
  project.provide('harnessDist', outDir);

  let appDist = process.env.ORVANE_PAGE_DIST ?? '';
  if (appDist === '' || !existsSync(join(appDist, 'index.html'))) {
    appDist = mkdtempSync(join(tmpdir(), 'orvane-page-'));
    made.push(appDist);
    // Vitest runs with NODE_ENV "test", which would give React's development
    // build (effects run twice under StrictMode); test what the desktop ships.
    const testEnv = process.env.NODE_ENV;
    process.env.NODE_ENV = 'production';
    try {
      await build({
        configFile: fileURLToPath(new URL('../vite.config.ts', import.meta.url)),
        root: fileURLToPath(new URL('..', import.meta.url)),
        logLevel: 'warn',
        build: { outDir: appDist, emptyOutDir: true },
      });
    } finally {
      process.env.NODE_ENV = testEnv;
    }
  }
  project.provide('appDist', appDist);
  return () => {
    for (const dir of made) rmSync(dir, { recursive: true, force: true });
  };
}

import { build } from 'vite';
import { fileURLToPath } from 'node:url';

export const HARNESS_DIST = fileURLToPath(new URL('./.harness-dist', import.meta.url));

// Builds the harness page once for every suite of the run.
export default async function setup(): Promise<void> {
  await build({
    configFile: false,
    root: fileURLToPath(new URL('./harness', import.meta.url)),
    logLevel: 'warn',
    build: { outDir: HARNESS_DIST, emptyOutDir: true, target: 'es2022' },
  });
}

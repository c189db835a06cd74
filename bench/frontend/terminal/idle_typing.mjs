// The terminal view's idle CPU and keystroke echo in the real desktop window
// (idle_typing.ts), printed per run with the echo's p50 and p99 with and
// without a slow command in flight:
//   node bench/frontend/terminal/idle_typing.mjs --desktop build/bin/orvane-desktop [--runs 3] [--idle 20] [--keys 100]
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../../frontend/package.json'));
const { runnerImport } = await import(pathToFileURL(require.resolve('vite')).href);

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const program = option('desktop', undefined);
if (!program) {
  console.error('usage: idle_typing.mjs --desktop <orvane-desktop> [--runs N] [--idle SECONDS] [--keys N]');
  process.exit(2);
}
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(p * values.length))];

const { module } = await runnerImport(join(here, 'idle_typing.ts'), { configFile: false, logLevel: 'warn' });
const results = await module.runIdleTypingBench({
  program,
  runs: Number(option('runs', 3)),
  idleSeconds: Number(option('idle', 20)),
  keystrokes: Number(option('keys', 100)),
});
results.forEach((r, i) => {
  const cpu = Object.entries(r.idleCpu)
    .filter(([, percent]) => percent > 0)
    .map(([name, percent]) => `${name} ${percent.toFixed(2)}%`)
    .join(', ');
  console.log(`run ${i + 1}: idle CPU (% of one core): ${cpu || 'none'}`);
  console.log(`run ${i + 1}: animations at rest: ${r.animations.join('; ') || 'none'}`);
  console.log(
    `run ${i + 1}: echo p50/p99 ${percentile(r.echoQuietMs, 0.5).toFixed(1)}/${percentile(r.echoQuietMs, 0.99).toFixed(1)} ms quiet, ` +
      `${percentile(r.echoBusyMs, 0.5).toFixed(1)}/${percentile(r.echoBusyMs, 0.99).toFixed(1)} ms with a slow command ` +
      `(busy/quiet p99 ${(percentile(r.echoBusyMs, 0.99) / percentile(r.echoQuietMs, 0.99)).toFixed(2)}x)`,
  );
});

// Terminal throughput in Chromium: the terminal view's stream path beside a
// raw term.write of the same bytes, in the same browser run; with --desktop,
// also in the real desktop window (desktop.ts): a session whose program
// writes the bytes, beside a raw term.write in that window.
//   node bench/frontend/terminal/run.mjs [--megabytes 50] [--runs 3] [--desktop build/bin/orvane-desktop]
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, '../../../frontend');
const require = createRequire(join(frontend, 'package.json'));
const { build, runnerImport } = await import(pathToFileURL(require.resolve('vite')).href);
const playwright = await import(pathToFileURL(require.resolve('playwright-core')).href);
const { chromium } = playwright.default ?? playwright;

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const megabytes = option('megabytes', 50);
const runs = option('runs', 3);
const desktopAt = process.argv.indexOf('--desktop');
const desktopProgram = desktopAt > 0 ? process.argv[desktopAt + 1] : undefined;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const xtermAlias = { '@xterm': join(frontend, 'node_modules/@xterm') };

const outDir = mkdtempSync(join(tmpdir(), 'orvane-terminal-bench-'));
try {
  await build({
    configFile: false,
    root: join(here, 'page'),
    logLevel: 'warn',
    resolve: { alias: xtermAlias },
    build: { outDir, emptyOutDir: true, target: 'es2022' },
  });
  const browser = await chromium.launch({
    executablePath: process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  // Module scripts need an http origin: serve the built folder on loopback.
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname.replace(/\.\.+/g, '');
    try {
      const body = readFileSync(join(outDir, path === '/' ? 'index.html' : path));
      response.writeHead(200, { 'Content-Type': types[path.slice(path.lastIndexOf('.'))] ?? 'text/html' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage({ viewport: { width: 1100, height: 1300 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.benchReady === true);
  const results = [];
  for (let run = 0; run < runs; run += 1) {
    const result = await page.evaluate((mb) => window.runBench(mb), megabytes);
    const mbps = (ms) => result.totalBytes / 1e6 / (ms / 1000);
    results.push({ view: mbps(result.viewMs), raw: mbps(result.rawMs), perTask: mbps(result.rawPerTaskMs) });
    console.log(
      `run ${run + 1}: ${result.events} events of 16 KiB; view ${mbps(result.viewMs).toFixed(1)} MB/s, raw term.write ${mbps(result.rawMs).toFixed(1)} MB/s, ` +
        `raw term.write one chunk per task ${mbps(result.rawPerTaskMs).toFixed(1)} MB/s`,
    );
  }
  await browser.close();
  server.close();
  const view = median(results.map((r) => r.view));
  const raw = median(results.map((r) => r.raw));
  const perTask = median(results.map((r) => r.perTask));
  console.log(
    `median: view ${view.toFixed(1)} MB/s, raw ${raw.toFixed(1)} MB/s, view/raw ${(view / raw).toFixed(2)}, ` +
      `view/raw-per-task ${(view / perTask).toFixed(2)} (goal: view >= 10 MB/s)`,
  );
  if (desktopProgram) await desktopHalf(desktopProgram);
} finally {
  rmSync(outDir, { recursive: true, force: true });
}

async function desktopHalf(program) {
  // The raw reference as one script the window runs.
  const rawDir = join(outDir, 'window');
  await build({
    configFile: false,
    logLevel: 'warn',
    resolve: { alias: xtermAlias },
    build: {
      outDir: rawDir,
      emptyOutDir: true,
      target: 'es2022',
      lib: { entry: join(here, 'page/window_raw.ts'), formats: ['iife'], name: 'terminalRawBench', fileName: () => 'raw.js' },
    },
  });
  const rawScript = readFileSync(join(rawDir, 'raw.js'), 'utf8');
  const { module } = await runnerImport(join(here, 'desktop.ts'), { configFile: false, logLevel: 'warn' });
  const results = await module.runDesktopBench({ program, megabytes, runs, rawScript });
  const rows = results.map((r) => {
    const mbps = (ms) => r.totalBytes / 1e6 / (ms / 1000);
    return { view: mbps(r.viewMs), raw: mbps(r.rawMs), perTask: mbps(r.rawPerTaskMs) };
  });
  rows.forEach((r, i) =>
    console.log(
      `desktop run ${i + 1}: view ${r.view.toFixed(1)} MB/s, raw term.write ${r.raw.toFixed(1)} MB/s, raw term.write one chunk per task ${r.perTask.toFixed(1)} MB/s`,
    ),
  );
  const view = median(rows.map((r) => r.view));
  const raw = median(rows.map((r) => r.raw));
  const perTask = median(rows.map((r) => r.perTask));
  console.log(
    `desktop median: view ${view.toFixed(1)} MB/s, raw ${raw.toFixed(1)} MB/s, view/raw ${(view / raw).toFixed(2)}, ` +
      `view/raw-per-task ${(view / perTask).toFixed(2)} (goal: view >= 10 MB/s)`,
  );
}

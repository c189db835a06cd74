// Terminal throughput in the real desktop window: a session whose program
// writes the benchmark's coloured lines, through the session host, the
// daemon, the desktop's stream and the page's terminal view; beside a raw
// term.write of the same bytes in the same window. run.mjs loads this file.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSessionFromPage, terminalRows, waitForSignUp, waitUntil } from '../../../frontend/e2e/support/desktop_page';
import { firstStartRoutes, startRealDesktop, stopRealDesktop, type RealDesktop } from '../../../frontend/e2e/support/real_desktop';
import { agentRoutes, detectedInstalled, scriptedAgent } from '../../../frontend/e2e/support/scripted_agent';
import { colouredBytes } from './coloured_lines';

export interface DesktopRun {
  totalBytes: number;
  viewMs: number;
  rawMs: number;
  rawPerTaskMs: number;
}

const quoted = (text: string) => `'${text.replaceAll("'", "'\\''")}'`;

/**
 * The session's program: bytes leave unchanged (no newline translation) and Enter is not echoed; each line it
 * reads makes it write the file once, then an end line the view waits for.
 */
function sessionProgram(file: string): string {
  return [
    'stty -echo -opost',
    'echo bench-ready',
    'n=0',
    // The bytes may end inside an escape sequence: the end line starts a new one.
    `while read -r _; do n=$((n + 1)); cat ${quoted(file)}; printf '\\033[0m\\r\\nbench-end %s\\r\\n' "$n"; done`,
  ].join('\n');
}

/**
 * From the first rendered change after Enter to the frame that shows the end line; the screen is read once per
 * animation frame, so each end is at most a frame after xterm has written the bytes.
 */
async function viewRun(desktop: RealDesktop, run: number, lastLine: string): Promise<number> {
  const { session } = desktop;
  await session.execute(
    `const rows = document.querySelector('.session-xterm .xterm-rows');
     const before = rows.textContent;
     const watch = (window.__benchWatch = { start: 0, end: 0 });
     const tick = () => {
       const text = rows.textContent;
       if (watch.start === 0 && text !== before) watch.start = performance.now();
       if (text.includes(arguments[0])) watch.end = performance.now();
       else requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);`,
    [`bench-end ${run}`],
  );
  await session.sendKeys('.session-xterm .xterm-helper-textarea', '\uE007');
  const ended = () => session.execute<{ start: number; end: number }>('return window.__benchWatch');
  await waitUntil(async () => (await ended()).end > 0, `run ${run} to reach the view`, 600_000);
  const watch = await ended();
  // What reached the view ends as the program's bytes do, right before the end line.
  const shown = (await terminalRows(session)).map((row) => row.trimEnd()).join('');
  if (!shown.includes(`${lastLine.trimEnd()}bench-end ${run}`)) {
    throw new Error(`run ${run}: the view ends ${JSON.stringify(shown.slice(-200))}, not with the last line ${JSON.stringify(lastLine)}`);
  }
  return watch.end - watch.start;
}

/** What the terminal shows of the last (cut) line of `bytes`. */
function lastLineText(bytes: Uint8Array): string {
  const text = new TextDecoder().decode(bytes);
  return text
    .slice(text.lastIndexOf('\r\n') + 2)
    .replace(/\x1b\[[0-9;]*m/g, '')
    .replace(/\x1b(\[[0-9;]*)?$/, '');
}

export async function runDesktopBench(options: { program: string; megabytes: number; runs: number; rawScript: string }): Promise<DesktopRun[]> {
  const totalBytes = options.megabytes * 1024 * 1024;
  const dir = mkdtempSync(join(tmpdir(), 'orvane-terminal-desktop-bench-'));
  const file = join(dir, 'output.bin');
  const bytes = colouredBytes(totalBytes);
  writeFileSync(file, bytes);
  const agent = scriptedAgent('bench-agent', { detect: detectedInstalled(), startSession: sessionProgram(file) });
  let desktop: RealDesktop | undefined;
  try {
    desktop = await startRealDesktop(options.program, [...firstStartRoutes(), ...agentRoutes([agent])]);
    const { session } = desktop;
    await session.setScriptTimeout(600_000);
    await waitForSignUp(session);
    await startSessionFromPage(session, 'bench-agent CLI');
    await waitUntil(async () => (await terminalRows(session)).some((row) => row.includes('bench-ready')), 'the session program');
    await session.execute(options.rawScript);
    const size = await session.execute<{ width: number; height: number }>(
      'const r = document.querySelector(".session-xterm").getBoundingClientRect(); return { width: Math.round(r.width), height: Math.round(r.height) };',
    );
    const results: DesktopRun[] = [];
    for (let run = 1; run <= options.runs; run += 1) {
      const viewMs = await viewRun(desktop, run, lastLineText(bytes));
      const raw = await session.executeAsync<{ rawMs: number; rawPerTaskMs: number }>(
        'const done = arguments[arguments.length - 1]; window.runRawBench(arguments[0], arguments[1]).then(done);',
        [options.megabytes, size],
      );
      results.push({ totalBytes, viewMs, ...raw });
    }
    return results;
  } finally {
    // Stops the session as well.
    await stopRealDesktop(desktop);
    rmSync(dir, { recursive: true, force: true });
  }
}

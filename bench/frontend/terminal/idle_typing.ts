// The terminal view at rest and under the fingers, in the real desktop
// window: the CPU its processes take while a focused terminal shows an idle
// prompt, and the keystroke echo (from the page's session_write to the
// echoed text in the view) with and without a slow command in flight (an
// open_log_directory whose opener takes 5 s: the command waits 2 s for it).
// idle_typing.mjs loads this file.
import { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSessionFromPage, terminalRows, waitForSignUp, waitUntil } from '../../../frontend/e2e/support/desktop_page';
import { firstStartRoutes, startRealDesktop, stopRealDesktop } from '../../../frontend/e2e/support/real_desktop';
import { agentRoutes, detectedInstalled, scriptedAgent } from '../../../frontend/e2e/support/scripted_agent';

export interface IdleTypingRun {
  /** Percent of one core, per process name, over the idle window. */
  idleCpu: Record<string, number>;
  /** CSS animations and transitions still running at rest (each keeps the view drawing frames). */
  animations: string[];
  echoQuietMs: number[];
  echoBusyMs: number[];
}

const CLOCK_TICKS = 100;

/** CPU ticks of every process whose environment has this HOME, by program name. */
function cpuTicks(home: string): Record<string, number> {
  const ticks: Record<string, number> = {};
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks[name] = (ticks[name] ?? 0) + Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

async function idleCpu(home: string, seconds: number): Promise<Record<string, number>> {
  const before = cpuTicks(home);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = cpuTicks(home);
  const percent: Record<string, number> = {};
  for (const [name, value] of Object.entries(after)) {
    percent[name] = ((value - (before[name] ?? 0)) / CLOCK_TICKS / seconds) * 100;
  }
  return percent;
}

// arguments: sessionId, count, busy, done. Each mark is typed at the prompt,
// timed until the view shows it, then the line is cleared (Ctrl-U).
const ECHO_SCRIPT = `
const [sessionId, count, busy, done] = arguments;
const shell = window.__ORVANE_SHELL__;
const rows = document.querySelector('.session-xterm .xterm-rows');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shown = (mark) => new Promise((resolve) => {
  if (rows.textContent.includes(mark)) return resolve();
  const observer = new MutationObserver(() => {
    if (rows.textContent.includes(mark)) { observer.disconnect(); resolve(); }
  });
  observer.observe(rows, { childList: true, subtree: true, characterData: true });
});
let stop = false;
const slow = async () => { while (!stop) await shell.invoke('open_log_directory').catch(() => {}); };
(async () => {
  if (busy) { slow(); await sleep(300); }
  const samples = [];
  for (let i = 0; i < count; i++) {
    const mark = 'k' + (10000 + i);
    const start = performance.now();
    shell.invoke('session_write', { sessionId, data: btoa(mark) }).catch(() => {});
    await shown(mark);
    samples.push(performance.now() - start);
    await shell.invoke('session_write', { sessionId, data: btoa('\\x15') });
    await sleep(30);
  }
  stop = true;
  done(samples);
})();
`;

export async function runIdleTypingBench(options: { program: string; runs: number; idleSeconds: number; keystrokes: number }): Promise<IdleTypingRun[]> {
  const bin = mkdtempSync(join(tmpdir(), 'orvane-idle-typing-bench-'));
  // The opener of open_log_directory: slow, as a file manager starting cold.
  writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nsleep 5\n');
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const agent = scriptedAgent('bench-agent', { detect: detectedInstalled(), startSession: "PS1='bench$ ' exec bash --norc --noprofile -i" });
  const desktop = await startRealDesktop(options.program, [...firstStartRoutes(), ...agentRoutes([agent])], {
    // The desktop's own acceleration policy, not the tests' variable.
    env: { PATH: `${bin}:${process.env.PATH}`, WEBKIT_DISABLE_COMPOSITING_MODE: '0' },
  });
  try {
    const { session } = desktop;
    await session.setScriptTimeout(300_000);
    await waitForSignUp(session);
    await startSessionFromPage(session, 'bench-agent CLI');
    await waitUntil(async () => (await terminalRows(session)).some((row) => row.includes('bench$')), 'the prompt');
    const sessions = await session.evaluate(() => window.__ORVANE_SHELL__!.invoke('session_list'), null);
    const sessionId = (sessions as { sessionId: string }[])[0].sessionId;
    await session.execute('document.querySelector(".session-xterm .xterm-helper-textarea")?.focus()');
    const results: IdleTypingRun[] = [];
    for (let run = 1; run <= options.runs; run += 1) {
      // At rest: past the cursor's blink time after the last key or output.
      await new Promise((resolve) => setTimeout(resolve, 12_000));
      const idle = await idleCpu(desktop.home.env.HOME!, options.idleSeconds);
      const animations = await session.execute<string[]>(
        `return document.getAnimations().map((a) => (a.animationName ?? a.transitionProperty ?? 'animation') + ' on ' +
           (a.effect?.target?.className?.toString() ?? '?'))`,
      );
      const echo = (busy: boolean) =>
        session.executeAsync<number[]>(ECHO_SCRIPT, [sessionId, options.keystrokes, busy]);
      const echoQuietMs = await echo(false);
      const echoBusyMs = await echo(true);
      results.push({ idleCpu: idle, animations, echoQuietMs, echoBusyMs });
    }
    return results;
  } finally {
    await stopRealDesktop(desktop);
    rmSync(bin, { recursive: true, force: true });
  }
}

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { firstStartRoutes, startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';
import { clickWhenReady as clickNamedWhenReady, startSessionFromPage, terminalRows, waitForSignUp } from '../support/desktop_page';
import { agentRoutes, detectedInstalled, scriptedAgent } from '../support/scripted_agent';
import type { WebDriverSession } from '../webdriver/webdriver';

// Terminal sessions from the page in the real orvane-desktop window: the
// desktop's own daemon starts a session host whose program is a catalog
// Agent's bash script (run by the agent program's profile mode), and the
// page's terminal view streams it.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;

// The session's program: says which permission scope it got, leaves its
// pid where the test can see it, then is an interactive shell.
const SESSION_PROGRAM = [
  'echo $$ > "$HOME/agent-$ORVANE_SESSION_ID.pid"',
  'echo "bash-agent ready permission=$ORVANE_PERMISSION_PROFILE"',
  "PS1='agent$ ' exec bash --norc --noprofile -i",
].join('\n');

const AGENT = scriptedAgent(
  'bash-agent',
  { detect: detectedInstalled(), startSession: SESSION_PROGRAM },
  { 'workspace-write': [], 'danger-full-access': [] },
);
const ENTER = '\uE007';
const SELECT_ALL = '\uE009a\uE000';

function processAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe('sessions in the real desktop window', () => {
  let desktop: RealDesktop | undefined;
  let session: WebDriverSession;

  beforeAll(async () => {
    desktop = await startRealDesktop(DESKTOP, [...firstStartRoutes(), ...agentRoutes([AGENT])]);
    session = desktop.session;
    // Signed up on the first start: the session commands carry the account's token.
    await waitForSignUp(session);
  });
  // Also stops a session that a failed case left running.
  afterAll(() => stopRealDesktop(desktop));

  const invoke = <T = unknown>(command: string, args: Record<string, unknown> = {}) =>
    session.evaluate(([c, a]) => window.__ORVANE_SHELL__!.invoke(c as string, a as Record<string, unknown>), [command, args]) as Promise<T>;
  const clickWhenReady = (selector: string, name: string) => clickNamedWhenReady(session, selector, name);
  const screenRows = () => terminalRows(session);
  const screen = async () => (await screenRows()).join('\n');
  const type = (text: string) => session.sendKeys('.session-xterm .xterm-helper-textarea', text);
  const sessions = () => invoke<{ sessionId: string; sessionName: string; status: string }[]>('session_list');

  it('starts a session of the catalog Agent from the new-session dialog and opens its terminal', async () => {
    await startSessionFromPage(session, 'bash-agent CLI', '完全访问');
    await expect.poll(screen, { timeout: 30_000 }).toContain('bash-agent ready permission=danger-full-access');
    await expect.poll(screen).toContain('agent$');
    expect(await sessions()).toEqual([expect.objectContaining({ agentId: 'bash-agent', status: 'running', permissionProfile: 'danger-full-access' })]);
  });

  it('sends typed keys to the program and shows what it writes back', async () => {
    await type(`echo typed-$((6*7))${ENTER}`);
    await expect.poll(screen).toContain('agent$ echo typed-$((6*7))');
    await expect.poll(screen).toMatch(/^typed-42\s*$/m);
  });

  it('gives the program the fitted size, again after the window is resized', async () => {
    // What the program's terminal says beside what the view shows: its
    // rows, and the columns a long line wraps at.
    let probes = 0;
    const probe = async () => {
      const n = (probes += 1);
      await type(`clear; echo probe-${n}=$(stty size); printf 'x%.0s' $(seq 1000); echo${ENTER}`);
      let rows: string[] = [];
      const said = () => rows.findIndex((row) => row.startsWith(`probe-${n}=`));
      // The probe's answer, its line of x and the prompt after them.
      await expect.poll(async () => (rows = await screenRows()).slice(said() + 1).some((row) => row.startsWith('agent$')) && said() >= 0).toBe(true);
      const size = rows[said()].match(/=(\d+) (\d+)/);
      return { program: `${size?.[1]}x${size?.[2]}`, view: `${rows.length}x${rows[said() + 1].trimEnd().length}` };
    };
    const fitted = async () => {
      let last = { program: '', view: '-' };
      await expect.poll(async () => (last = await probe()).program === last.view).toBe(true);
      return last.program;
    };
    const before = await fitted();
    const rect = await session.windowRect();
    await session.setWindowRect({ width: rect.width - 240, height: rect.height - 160 });
    await expect.poll(fitted).not.toBe(before);
  });

  it('lists the session, renames it there and stops it', async () => {
    const [started] = await sessions();
    const pid = Number(readFileSync(join(desktop!.home.dir, `agent-${started.sessionId}.pid`), 'utf8'));
    expect(processAlive(pid)).toBe(true);

    await clickWhenReady('.session-workspace button', '返回会话列表');
    const row = `.session-row[data-session-id="${started.sessionId}"]`;
    const rowText = (selector: string) => session.execute<string>('return document.querySelector(arguments[0])?.textContent ?? ""', [`${row} ${selector}`]);
    await expect.poll(() => rowText('.status-badge')).toBe('运行中');

    await clickWhenReady(`${row} button`, '修改会话名称');
    const input = '[role="dialog"][aria-label="修改会话名称"] input';
    // The dialog starts from the current name.
    await expect.poll(() => session.execute<string>('return document.querySelector(arguments[0])?.value ?? ""', [input])).toBe(started.sessionName);
    await session.sendKeys(input, SELECT_ALL);
    await session.sendKeys(input, `renamed session${ENTER}`);
    await expect.poll(() => rowText('.session-name')).toBe('renamed session');
    expect((await sessions())[0]).toMatchObject({ sessionName: 'renamed session', status: 'running' });

    await clickWhenReady(`${row} button`, '停止');
    await clickWhenReady('[role="dialog"][aria-label="停止会话"] button', '停止会话');
    await expect.poll(() => rowText('.status-badge')).toBe('已停止');
    await expect.poll(() => processAlive(pid)).toBe(false);
    expect((await sessions())[0]).toMatchObject({ sessionName: 'renamed session', status: 'stopped' });
  });

  it("answers the daemon's session refusals with its own text", async () => {
    const refusal = (call: Promise<unknown>) =>
      call.then(
        () => 'no failure',
        (error: Error) => JSON.parse(error.message.replace(/^page function failed: /, '')) as string,
      );
    const [stopped] = await sessions();
    expect(await refusal(invoke('session_rename', { sessionId: stopped.sessionId, sessionName: '   ' }))).toBe('session name is required');
    expect(await refusal(invoke('session_stop', { sessionId: 'session-none', platformApiUrl: desktop!.platform.url, accessToken: '' }))).toBe(
      'session not found',
    );
  });
});

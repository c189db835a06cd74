import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { recordedDaemonPid, startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';
import type { TestHome } from '../support/test_home';
import type { WebDriverSession } from '../webdriver/webdriver';

// The settings view in the real orvane-desktop window: its start-at-sign-in
// switch against the real XDG autostart entry of the test's own home, and the
// forced restart of the real daemon the window started.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;

describe('the settings view in the real desktop window', () => {
  let desktop: RealDesktop | undefined;
  let home: TestHome;
  let session: WebDriverSession;

  beforeAll(async () => {
    desktop = await startRealDesktop(DESKTOP);
    ({ home, session } = desktop);
  });
  // Also ends the daemon the window started in the test's folders.
  afterAll(() => stopRealDesktop(desktop));

  const has = (selector: string) => session.execute<boolean>('return document.querySelector(arguments[0]) !== null', [selector]);
  const click = (selector: string) => session.execute('document.querySelector(arguments[0]).click()', [selector]);
  const texts = (selector: string) =>
    session.execute<string[]>('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', [selector]);

  const openSettings = async () => {
    // Signed out the account row asks for a sign-in; the portrait bar leads to the settings.
    // The page before the reload may already show that bar (the previous case left it in
    // portrait), so it is marked and only the reloaded page counts.
    await session.execute('window.beforeReload = true; localStorage.setItem("orvane.displayLayout", "portrait"); location.reload()');
    const button = '.portrait-topbar button[aria-label="系统设置"]';
    await expect
      .poll(() => session.execute<boolean>('return !window.beforeReload && document.querySelector(arguments[0]) !== null', [button]), { timeout: 20_000 })
      .toBe(true);
    await click(button);
  };

  it('the start-at-sign-in switch writes and removes the autostart entry', async () => {
    await openSettings();

    const box = 'input[aria-label="登录时启动 Orvane"]';
    await expect.poll(() => session.execute<boolean>('const b = document.querySelector(arguments[0]); return !!b && !b.disabled && b.checked', [box])).toBe(true);
    const checked = () => session.execute<boolean>('return document.querySelector(arguments[0]).checked', [box]);
    const entry = join(home.env.XDG_CONFIG_HOME!, 'autostart', 'orvane-agent.desktop');
    // Reading the setting applies the saved choice (on by default).
    expect(existsSync(entry)).toBe(true);
    expect(readFileSync(entry, 'utf8')).toContain('Exec=');

    await click(box);
    await expect.poll(() => has('[role="dialog"][aria-labelledby="auto-start-warning-title"]')).toBe(true);
    await session.execute('[...document.querySelectorAll("button")].find((b) => b.textContent === "仍然关闭").click()');
    await expect.poll(() => existsSync(entry)).toBe(false);
    await expect.poll(checked).toBe(false);

    await click(box);
    await expect.poll(() => existsSync(entry)).toBe(true);
    await expect.poll(checked).toBe(true);
  });

  it('"强制重启" asks first, and confirmed leaves a daemon with a new pid', async () => {
    await openSettings();
    const version = /^\d+\.\d+\.\d+$/;
    // The window's start launched the daemon; both versions read.
    await expect.poll(() => texts('.versions-settings .version-value'), { timeout: 20_000 }).toEqual([
      expect.stringMatching(version),
      expect.stringMatching(version),
    ]);
    const before = recordedDaemonPid(home);
    expect(before).toBeDefined();
    expect(alive(before!)).toBe(true);

    // The confirmation blocks the script that clicks, so the click runs after it returns.
    const restart = () =>
      session.execute(
        'setTimeout(() => [...document.querySelectorAll(".versions-settings button")].find((b) => b.textContent === "强制重启").click())',
      );
    const dialogText = () => session.alertText().catch(() => null);
    await restart();
    await expect.poll(dialogText).toBe('强制重启本机服务会中断正在执行的安装和会话连接，确定继续？');
    await session.answerAlert(false);
    await expect.poll(dialogText).toBeNull();
    expect(await texts('.versions-settings [role="status"]')).toEqual([]);
    expect(recordedDaemonPid(home)).toBe(before);
    expect(alive(before!)).toBe(true);

    await restart();
    await expect.poll(dialogText).not.toBeNull();
    await session.answerAlert(true);
    await expect.poll(() => texts('.versions-settings [role="status"]'), { timeout: 30_000 }).toEqual(['本机服务已重启']);
    const after = recordedDaemonPid(home);
    expect(after).toBeDefined();
    expect(after).not.toBe(before);
    expect(alive(after!)).toBe(true);
    await expect.poll(() => alive(before!)).toBe(false);
    expect(await texts('.versions-settings .version-value')).toEqual([expect.stringMatching(version), expect.stringMatching(version)]);
  });
});

/** Whether the process runs (a zombie left for its parent to reap does not). */
function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

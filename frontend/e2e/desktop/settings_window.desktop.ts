import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';
import type { TestHome } from '../support/test_home';
import type { WebDriverSession } from '../webdriver/webdriver';

// The settings view in the real orvane-desktop window: its start-at-sign-in
// switch against the real XDG autostart entry of the test's own home.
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

  it('the start-at-sign-in switch writes and removes the autostart entry', async () => {
    // Signed out the account row asks for a sign-in; the portrait bar leads to the settings.
    await session.execute('localStorage.setItem("orvane.displayLayout", "portrait"); location.reload()');
    await expect.poll(() => has('.portrait-topbar button[aria-label="系统设置"]'), { timeout: 20_000 }).toBe(true);
    await click('.portrait-topbar button[aria-label="系统设置"]');

    const box = 'input[aria-label="登录 Windows 时启动 Orvane"]';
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
});

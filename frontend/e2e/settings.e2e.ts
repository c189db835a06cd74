import { afterEach, describe, expect, it } from 'vitest';
import type { FakeDesktop } from './fake_shell/fake_desktop';
import { startFakePlatform, type FakePlatform } from './fake_platform/fake_platform';
import { platformRoutes, signIn } from './support/agents';
import { useApp, type HarnessPage } from './support/harness';
import { NO_SYSTEM_TERMINAL_TEXT } from '../src/settings/terminal_text';

const TERMINALS = [{ id: 'x-terminal-emulator', label: '系统默认终端' }, { id: 'xterm', label: 'XTerm' }];
const VERSIONS = { desktopVersion: '0.2.152', daemonVersion: '0.2.152' };

function linuxDesktop(desktop: FakeDesktop): void {
  signIn(desktop);
  desktop
    .answer('local_runtime_versions', () => VERSIONS)
    .answer('force_restart_task_daemon', () => ({ ...VERSIONS, daemonVersion: '0.2.153' }))
    .answer('terminal_settings', () => ({
      platform: 'linux',
      selected: 'x-terminal-emulator',
      options: TERMINALS,
    }))
    .answer('set_terminal_preference', (args) => ({ platform: 'linux', selected: args.terminalId, options: TERMINALS }))
    .answer('auto_start_settings', () => ({ supported: true, enabled: true }))
    .answer('set_auto_start_enabled', (args) => ({ supported: true, enabled: args.enabled }));
}

describe('the settings view', () => {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  const start = async (setUp?: (desktop: FakeDesktop) => void) => {
    platform = await startFakePlatform({ routes: platformRoutes([]) });
    app = await open({
      platformApiUrl: platform.url,
      desktop: (desktop) => {
        linuxDesktop(desktop);
        setUp?.(desktop);
      },
    });
    // Signed in, the account row leads to the settings.
    await expect.poll(() => app!.page.locator('.account-email').textContent()).toBe('acc-1@auto.test');
    await app.page.locator('.account-row').click();
    await app.page.getByRole('heading', { name: '系统设置' }).waitFor();
    return app;
  };

  it('"浅色模式" themes the page and the window, and a reload keeps it', async () => {
    const { page, desktop } = await start();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.getByRole('button', { name: '浅色模式' }).click();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    expect(await page.evaluate(() => localStorage.getItem('orvane.appearance'))).toBe('light');
    await expect.poll(() => desktop.callsOf('set_theme').map((c) => c.args)).toEqual([{ theme: 'dark' }, { theme: 'light' }]);
    expect(await page.getByRole('button', { name: '浅色模式' }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim())).toBe('#f3f5f9');

    await page.reload();
    await page.waitForSelector('#root .window');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await expect.poll(() => desktop.callsOf('set_theme').at(-1)?.args).toEqual({ theme: 'light' });
  });

  it('three clicks 1.4 s apart reveal the portrait box; after a 1.6 s gap the count starts again', async () => {
    const { page } = await start();
    // Only now: the page's start keeps its own timers. Paused, page time moves
    // only by the steps below, however long a click takes on a loaded machine.
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const title = page.getByRole('button', { name: '系统设置', exact: true });
    const section = page.getByRole('button', { name: '外观', exact: true });
    const portrait = page.getByRole('switch', { name: '竖屏展示' });

    await title.click();
    await page.clock.fastForward(1_600);
    await section.click();
    await page.clock.fastForward(1_400);
    await title.click();
    expect(await portrait.count()).toBe(0);
    await page.clock.fastForward(1_400);
    await section.click();
    await portrait.waitFor();
    expect(await page.getByRole('button', { name: '适中' }).count()).toBe(1);
  });

  it('"强制重启" restarts the service only when confirmed', async () => {
    const { page, desktop } = await start();
    await expect.poll(() => page.locator('.versions-settings').textContent()).toContain('0.2.152');
    page.once('dialog', (dialog) => {
      expect(dialog.message()).toBe('强制重启本机服务会中断正在执行的安装和会话连接，确定继续？');
      void dialog.dismiss();
    });
    await page.getByRole('button', { name: '强制重启' }).click();
    await page.waitForTimeout(200);
    expect(desktop.callsOf('force_restart_task_daemon')).toHaveLength(0);

    page.once('dialog', (dialog) => void dialog.accept());
    await page.getByRole('button', { name: '强制重启' }).click();
    await page.getByRole('status').filter({ hasText: '本机服务已重启' }).waitFor();
    expect(desktop.callsOf('force_restart_task_daemon')).toHaveLength(1);
    expect(await page.locator('.versions-settings').textContent()).toContain('0.2.153');
  });

  it('with no terminal program installed the terminal setting says so and offers nothing to choose', async () => {
    const { page } = await start((desktop) => {
      desktop.answer('terminal_settings', () => ({ platform: 'linux', selected: '', options: [] }));
    });
    const section = page.getByRole('region', { name: '会话终端' });
    await section.getByText(NO_SYSTEM_TERMINAL_TEXT).waitFor();
    expect(await section.getByLabel('默认外部终端').count()).toBe(0);
  });

  it('the Linux terminal list, and unticking start at sign-in then "保持开启" changes nothing', async () => {
    const { page, desktop } = await start();
    await page.getByText('仅显示本机已安装的常用终端').waitFor();
    await page.getByLabel('默认外部终端').selectOption('xterm');
    await expect.poll(() => desktop.callsOf('set_terminal_preference').map((c) => c.args)).toEqual([{ terminalId: 'xterm' }]);

    const box = page.getByRole('checkbox', { name: '登录时启动 Orvane' });
    await expect.poll(() => box.isChecked()).toBe(true);
    await box.click();
    await page.getByRole('dialog', { name: '关闭自动启动？' }).waitFor();
    await page.getByRole('button', { name: '保持开启', exact: true }).click();
    expect(await page.getByRole('dialog', { name: '关闭自动启动？' }).count()).toBe(0);
    expect(await box.isChecked()).toBe(true);

    await box.click();
    await page.getByRole('button', { name: '仍然关闭' }).click();
    await expect.poll(() => desktop.callsOf('set_auto_start_enabled').map((c) => c.args)).toEqual([{ enabled: false }]);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { Rejection, type FakeDesktop } from './fake_shell/fake_desktop';
import { startFakePlatform, type FakePlatform } from './fake_platform/fake_platform';
import { platformRoutes, route } from './support/agents';
import { useApp, type HarnessPage } from './support/harness';

const MIB = 1_048_576;
const INSTALLER = '/home/user/.local/share/Orvane/updates/Orvane-42-1.deb';
const linux = { platform: 'linux-x64', urls: ['https://dl.test/a/Orvane.deb', 'https://dl.test/b/Orvane.deb'] };
const windows = { platform: 'windows-x64', urls: ['https://dl.test/Orvane.msi'] };
const policy = (fields: Record<string, unknown>) => ({ enabled: false, maxBlockedVersion: '', targetVersion: '0.2.153', message: '', downloads: [linux], ...fields });

describe('the desktop update gate', () => {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  const start = async (answer: Record<string, unknown>, desktop?: (d: FakeDesktop) => void) => {
    platform = await startFakePlatform({ routes: platformRoutes([], route('GET', '/v1/desktop/update-policy', { body: answer })) });
    app = await open({
      platformApiUrl: platform.url,
      desktop: (d) => {
        d.answer('desktop_update_info', () => ({ version: '0.2.152', platform: 'linux-x64' }));
        desktop?.(d);
      },
    });
    return app;
  };

  it('a blocked version shows only the update screen, which Escape does not close', async () => {
    const { page } = await start(policy({ enabled: true, maxBlockedVersion: '0.2.152' }));
    const screen = page.locator('.desktop-update-screen');
    await screen.waitFor();
    expect(await page.locator('.window').count()).toBe(0);
    expect(await screen.getByRole('heading').textContent()).toBe('需要更新 Orvane');
    expect(await screen.textContent()).toContain('当前版本已停止使用，请更新后继续。');
    expect(await screen.locator('.desktop-update-version').textContent()).toBe('当前版本 0.2.152 → 0.2.153');
    expect(await page.getByRole('button', { name: '关闭更新' }).count()).toBe(0);
    await page.keyboard.press('Escape');
    expect(await screen.count()).toBe(1);
    expect(await page.locator('.window').count()).toBe(0);
  });

  it('a newer version with only a windows-x64 installer is not offered', async () => {
    const { page } = await start(policy({ downloads: [windows] }));
    await expect.poll(() => platform!.requests().filter((r) => r.path === '/v1/desktop/update-policy').length).toBe(1);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    expect(await page.locator('.desktop-update-entry').count()).toBe(0);
  });

  it('downloads with progress on the channel, installs the answered path, and starts it again without a download', async () => {
    let finishDownload!: () => void;
    const downloaded = new Promise<void>((resolve) => (finishDownload = resolve));
    const { page, desktop } = await start(policy({ downloads: [windows, linux] }), (d) =>
      d
        .answer('desktop_download_update', async (args, context) => {
          await context.send(args.onProgress, { downloadedBytes: 3 * MIB, totalBytes: 6 * MIB, sourceIndex: 1 });
          await downloaded;
          return INSTALLER;
        })
        .answerInTurn('desktop_install_update', new Rejection('无法打开页面'), null),
    );
    const offer = page.locator('.desktop-update-entry');
    await offer.waitFor();
    expect(await offer.textContent()).toBe('新版本 0.2.153');
    await offer.click();
    const dialog = page.getByRole('dialog', { name: '发现新版本' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: '下载并安装更新' }).click();

    await expect.poll(() => dialog.getByRole('status').textContent()).toContain('正在下载 3.0 MB · 50%');
    expect(await dialog.getByRole('status').textContent()).toContain('下载地址 2/2');
    expect(await dialog.locator('progress').evaluate((bar: HTMLProgressElement) => [bar.value, bar.max])).toEqual([50, 100]);
    expect(desktop.callsOf('desktop_download_update')[0].args).toMatchObject({ urls: linux.urls, targetVersion: '0.2.153' });
    finishDownload();

    await expect.poll(() => desktop.callsOf('desktop_install_update').map((c) => c.args)).toEqual([{ path: INSTALLER }]);
    await dialog.getByRole('alert').filter({ hasText: '无法打开页面' }).waitFor();
    await dialog.getByRole('button', { name: '重新开启安装程序' }).click();
    await expect.poll(() => desktop.callsOf('desktop_install_update').length).toBe(2);
    expect(desktop.callsOf('desktop_install_update')[1].args).toEqual({ path: INSTALLER });
    expect(desktop.callsOf('desktop_download_update')).toHaveLength(1);
  });
});

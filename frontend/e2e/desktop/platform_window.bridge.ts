import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { startFakePlatform, type FakePlatform } from '../fake_platform/fake_platform';
import { makeTestHome, type TestHome } from '../support/test_home';
import { startWebKitWebDriver, WebDriverSession, type DriverProcess } from '../webdriver/webdriver';

// The built page in the real orvane-desktop window with the desktop's own
// command bridge, its daemon and the fake platform service: what the page's
// account and display-layout code does to real state and a real window.
// Needs the desktop's bridge and daemon client; ctest runs it as
// page_desktop_bridge once they are built.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;

/** Ends the daemon that the desktop started in the test's own runtime folder (the desktop leaves it running). */
function stopDaemon(runtimeDir: string): Promise<void> {
  return new Promise((resolve) => {
    const socket = createConnection(join(runtimeDir, 'orvane', 'Orvane.sock'));
    socket.on('connect', () => socket.end('{"version":17,"action":"shutdown"}\n'));
    socket.on('error', () => resolve());
    socket.on('close', () => resolve());
  });
}

describe('the page on the real desktop and daemon', () => {
  let home: TestHome;
  let platform: FakePlatform;
  let driver: DriverProcess;
  let session: WebDriverSession;

  beforeAll(async () => {
    if (!DESKTOP) throw new Error('ORVANE_DESKTOP_BIN names the orvane-desktop program under test');
    platform = await startFakePlatform({
      routes: [
        {
          method: 'POST',
          path: '/v1/auth/first-register',
          responses: [{ body: { accountId: 'acc-1', generatedEmail: 'acc-1@auto.test', accessToken: 'token-acc-1', expiresIn: 3600 } }],
        },
        { method: 'POST', path: '/v1/devices/register', responses: [{ body: {} }] },
        { method: 'GET', path: '/v1/account/operational-settings', responses: [{ body: {} }] },
        { method: 'GET', path: '/v1/content/operational-settings', responses: [{ body: {} }] },
        { method: 'POST', path: '/v1/diagnostics/events', responses: [{ body: {} }] },
      ],
    });
    home = makeTestHome();
    driver = await startWebKitWebDriver({
      ...home.env,
      ORVANE_PLATFORM_API_URL: platform.url,
      ORVANE_API_ROUTER_ADDRESS: '127.0.0.1:0',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    });
    session = await WebDriverSession.create(driver.url, DESKTOP, ['--automation']);
    await session.setScriptTimeout(30_000);
  });
  afterAll(async () => {
    await session?.delete().catch(() => {});
    await driver?.stop();
    if (home) await stopDaemon(home.env.XDG_RUNTIME_DIR!);
    await platform?.stop();
    home?.remove();
  });

  const requests = (path: string) => platform.requests().filter((r) => r.method === 'POST' && r.path === path);

  it('the first start registers the device and keeps the account in the daemon state', async () => {
    await expect.poll(() => requests('/v1/devices/register').length, { timeout: 30_000 }).toBe(1);
    expect(requests('/v1/auth/first-register')).toHaveLength(1);
    expect(requests('/v1/devices/register')[0].headers.authorization).toBe('Bearer token-acc-1');
    const stored = await session.evaluate(
      () => (window as any).__ORVANE_SHELL__.invoke('daemon_state_get', { key: 'account_auth_session' }),
      null,
    );
    expect(stored).toMatchObject({ accountId: 'acc-1', accessToken: 'token-acc-1' });
    const device = await session.evaluate(() => (window as any).__ORVANE_SHELL__.invoke('daemon_state_get', { key: 'device_identity' }), null);
    expect(device).toMatchObject({ deviceId: expect.stringMatching(/^device-[0-9a-f]{64}$/), mode: 'machine' });
    await expect.poll(() => session.execute<string>('return document.querySelector(".account-email")?.textContent ?? ""')).toBe('acc-1@auto.test');
  });

  it('portrait resizes the window to the computed size, and leaving restores the saved placement', async () => {
    const desktopRect = await session.windowRect();
    // The settings view offers the switch; a start in portrait takes the same road.
    await session.execute('localStorage.setItem("orvane.displayLayout", "portrait"); location.reload();');
    await expect.poll(() => session.execute<string>('return document.documentElement.dataset.layout ?? ""'), { timeout: 20_000 }).toBe('portrait');
    // The Xvfb screen is 1920 × 1080 at scale 1 without panels: 640 × 960.
    await expect.poll(() => session.execute<number[]>('return [window.innerWidth, window.innerHeight]')).toEqual([640, 960]);
    expect((await session.windowRect()).width).toBe(640);

    await session.execute('document.querySelector(\'[aria-label="退出竖屏展示"]\').click()');
    await expect.poll(() => session.execute<string>('return document.documentElement.dataset.layout ?? ""')).toBe('desktop');
    await expect.poll(() => session.windowRect()).toEqual(desktopRect);
  });
});

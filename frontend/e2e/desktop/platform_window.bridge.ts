import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { firstStartRoutes, startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';

// The built page in the real orvane-desktop window with the desktop's own
// command bridge, its daemon and the fake platform service: what the page's
// account code does to real state; ctest runs it as page_desktop_bridge.
describe('the page on the real desktop and daemon', () => {
  let desktop: RealDesktop;
  let session: RealDesktop['session'];

  beforeAll(async () => {
    desktop = await startRealDesktop(process.env.ORVANE_DESKTOP_BIN, firstStartRoutes());
    session = desktop.session;
  });
  afterAll(() => stopRealDesktop(desktop));

  const requests = (path: string) => desktop.platform.requests().filter((r) => r.method === 'POST' && r.path === path);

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
});

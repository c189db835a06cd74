import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { jsonAnswer, stubPlatform, type PlatformRoute } from '../test/platform_fetch';

const BASE = 'https://platform.test';
const MACHINE_ID = `device-${'b'.repeat(64)}`;

type Device = typeof import('./device_identity');

describe('the device identity', () => {
  let shell: StubShell;
  let device: Device;

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    shell.platformApiUrl = BASE;
    device = await import('./device_identity');
  });
  afterEach(() => {
    removeShell();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const desktopAnswers = () => shell.answer('device_identity', () => ({ deviceId: MACHINE_ID, fingerprintHash: 'b'.repeat(64), mode: 'machine' }));

  it('keeps a stored id of the same mode and stores the desktop fingerprint as the only one', async () => {
    desktopAnswers();
    shell.daemonState.set('device_identity', { deviceId: ' X ', fingerprintHashes: ['old-1', 'old-2'], mode: 'machine' });
    expect(await device.ensureDeviceIdentity()).toBe('X');
    expect(shell.daemonState.get('device_identity')).toMatchObject({ deviceId: 'X', fingerprintHashes: ['b'.repeat(64)], mode: 'machine' });
    expect(localStorage.getItem('orvane-device-id')).toBe('X');
    expect(device.currentDeviceId()).toBe('X');
  });

  it('takes the desktop id over a stored record of another mode, and the older single fingerprint form', async () => {
    desktopAnswers();
    shell.daemonState.set('device_identity', { deviceId: 'Y', fingerprintHash: 'single', mode: 'random' });
    expect(await device.ensureDeviceIdentity()).toBe(MACHINE_ID);
    expect(device.readDeviceIdentityRecord({ deviceId: 'Y', fingerprintHash: 'single' })).toEqual({
      deviceId: 'Y',
      fingerprintHashes: ['single'],
      sameMode: true,
    });
  });

  it('without a stored record or a desktop answer uses and stores a local id', async () => {
    shell.reject('device_identity', '读取系统设备标识失败：denied');
    shell.reject('daemon_state_get', '后台任务服务未能就绪');
    const id = await device.ensureDeviceIdentity();
    expect(id).toMatch(/^desktop-[0-9a-f-]{36}$/);
    expect(localStorage.getItem('orvane-device-id')).toBe(id);
    expect(shell.daemonState.get('device_identity')).toMatchObject({ deviceId: id, fingerprintHashes: [] });
  });

  it('shares one resolution between callers', async () => {
    desktopAnswers();
    const [a, b] = await Promise.all([device.ensureDeviceIdentity(), device.ensureDeviceIdentity()]);
    expect(a).toBe(b);
    expect(shell.callsOf('device_identity')).toHaveLength(1);
  });

  describe('registration', () => {
    const signIn = async () => {
      const account = await import('./account_session');
      // The sign-in registers too; these cases count from after it.
      await account.adoptAccountSession({ accountId: 'acc', email: 'a@example.test', accessToken: 'tok', expiresAt: Date.now() + 3_600_000 });
    };
    const registrations = <Call extends { path: string }>(calls: Call[]) => calls.filter((call) => call.path === '/v1/devices/register');
    const platform = (route: PlatformRoute) => stubPlatform({ 'POST /v1/devices/register': route });

    it('runs at most once per 5 s', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      const calls = platform(() => jsonAnswer(200, {}));
      await signIn();
      expect(registrations(calls)).toHaveLength(1);
      vi.setSystemTime(Date.now() + 3000);
      await device.registerDevice(BASE);
      expect(registrations(calls)).toHaveLength(1);
      vi.setSystemTime(Date.now() + 2000);
      await device.registerDevice(BASE);
      expect(registrations(calls)).toHaveLength(2);
      expect(registrations(calls)[1]).toMatchObject({ headers: { authorization: 'Bearer tok' }, body: { deviceId: device.currentDeviceId() } });
    });

    it('registers a new account at once, after a run for the earlier one', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      let release: () => void = () => {};
      const answered = new Promise<void>((resolve) => (release = resolve));
      const calls = platform(async () => {
        await answered;
        return jsonAnswer(200, {});
      });
      const account = await import('./account_session');
      const signingIn = signIn();
      await vi.waitFor(() => expect(registrations(calls)).toHaveLength(1));
      const second = account.adoptAccountSession({ accountId: 'acc-2', email: 'b@example.test', accessToken: 'tok-2', expiresAt: Date.now() + 3_600_000 });
      release();
      await Promise.all([signingIn, second]);
      expect(registrations(calls).map((call) => call.headers.authorization)).toEqual(['Bearer tok', 'Bearer tok-2']);
      await device.registerDevice(BASE);
      expect(registrations(calls)).toHaveLength(2);
    });

    it('adopts another id the platform answers', async () => {
      const calls = platform(() => jsonAnswer(200, { deviceId: 'platform-7' }));
      await signIn();
      expect(registrations(calls)).toHaveLength(1);
      expect(device.currentDeviceId()).toBe('platform-7');
      expect(localStorage.getItem('orvane-device-id')).toBe('platform-7');
      expect(shell.daemonState.get('device_identity')).toEqual({ deviceId: 'platform-7', fingerprintHashes: [], updatedAt: expect.any(Number) });
    });

    it('fails with the status and the start of the body', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      platform(() => new Response('x'.repeat(1500), { status: 503 }));
      await signIn();
      vi.setSystemTime(Date.now() + 5000);
      await expect(device.registerDevice(BASE)).rejects.toThrow(`设备注册失败（HTTP 503）：${'x'.repeat(1000)}`);
    });

    it('does nothing while signed out', async () => {
      const calls = platform(() => jsonAnswer(200, {}));
      await device.registerDevice(BASE);
      expect(calls).toHaveLength(0);
    });
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { startFakePlatform, type FakePlatform, type ScenarioRoute } from './fake_platform/fake_platform';
import { useApp, type HarnessPage } from './support/harness';

const MACHINE_HASH = 'c'.repeat(64);

function route(method: string, path: string, ...responses: ScenarioRoute['responses']): ScenarioRoute {
  return { method, path, responses };
}

const account = (id: string) => ({ accountId: id, generatedEmail: `${id}@auto.test`, accessToken: `token-${id}`, expiresIn: 3600 });
const noSettings = [route('GET', '/v1/content/operational-settings', { body: {} }), route('POST', '/v1/diagnostics/events', { body: {} })];

describe('the account session in the page', () => {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  const requests = (method: string, path: string) => platform!.requests().filter((r) => r.method === method && r.path === path);
  const accountPuts = () => app!.desktop.callsOf('daemon_state_put').filter((c) => c.args.key === 'account_auth_session').map((c) => c.args.value);

  it('a new device registers an account at start, checks it after a reload and registers anew when it is gone', async () => {
    platform = await startFakePlatform({
      routes: [
        route('POST', '/v1/auth/first-register', { body: account('acc-1') }, { body: account('acc-2') }),
        route('POST', '/v1/devices/register', { body: {} }),
        route('GET', '/v1/account', { status: 401, body: { error: { code: 'authentication_required', message: '请重新登录' } } }),
        route('GET', '/v1/account/operational-settings', { body: {} }),
        ...noSettings,
      ],
    });
    app = await open({
      platformApiUrl: platform.url,
      desktop: (d) => d.answer('device_identity', () => ({ deviceId: `device-${MACHINE_HASH}`, fingerprintHash: MACHINE_HASH, mode: 'machine' })),
    });

    await expect.poll(() => requests('POST', '/v1/devices/register').length).toBe(1);
    const [register] = requests('POST', '/v1/auth/first-register');
    expect(register.headers.authorization).toBeUndefined();
    const userAgent = await app.page.evaluate(() => navigator.userAgent);
    expect(JSON.parse(register.body)).toEqual({
      deviceId: `device-${MACHINE_HASH}`,
      platform: expect.any(String),
      architecture: userAgent.slice(0, 256),
      deviceName: expect.any(String),
      appVersion: 'desktop',
      osVersion: userAgent.slice(0, 256),
      installationId: `device-${MACHINE_HASH}`,
      fingerprintHashes: [MACHINE_HASH],
    });
    expect(accountPuts()).toEqual([expect.objectContaining({ accountId: 'acc-1', email: 'acc-1@auto.test', accessToken: 'token-acc-1' })]);
    expect(requests('POST', '/v1/devices/register')[0].headers.authorization).toBe('Bearer token-acc-1');
    expect(JSON.parse(requests('POST', '/v1/devices/register')[0].body)).toMatchObject({
      deviceId: `device-${MACHINE_HASH}`,
      fingerprintHashes: [MACHINE_HASH],
    });
    await expect.poll(() => app!.page.locator('.account-email').textContent()).toBe('acc-1@auto.test');
    expect(requests('GET', '/v1/account')).toHaveLength(0);

    await app.page.reload();
    // The new account's registration is the last one; wait for it, not for a count.
    await expect
      .poll(() => requests('POST', '/v1/devices/register').at(-1)?.headers.authorization)
      .toBe('Bearer token-acc-2');
    expect(requests('GET', '/v1/account').map((r) => r.headers.authorization)).toEqual(['Bearer token-acc-1']);
    expect(accountPuts().slice(1)).toEqual([null, expect.objectContaining({ accountId: 'acc-2' })]);
    await expect.poll(() => app!.page.locator('.account-email').textContent()).toBe('acc-2@auto.test');
  });

  it('signs in with an e-mail code, then binds an e-mail the platform requires', async () => {
    platform = await startFakePlatform({
      routes: [
        route('POST', '/v1/auth/first-register', { status: 503, body: { error: { code: 'unavailable', message: '暂不可用' } } }),
        route('POST', '/v1/auth/email-codes', { body: { requestId: 'req-1', expiresIn: 120, debugCode: '123456' } }),
        route('POST', '/v1/auth/email-codes/verify', { body: { accountId: 'acc-9', accessToken: 'token-9' } }),
        route('POST', '/v1/devices/register', { body: {} }),
        route('GET', '/v1/account/operational-settings', { body: { requireEmailBinding: true, emailBound: false } }),
        route('POST', '/v1/account/email-codes', { body: { requestId: 'bind-1', debugCode: '654321' } }),
        route('POST', '/v1/account/emails/verify', {
          body: {},
          then: [route('GET', '/v1/account/operational-settings', { body: { requireEmailBinding: true, emailBound: true } })],
        }),
        ...noSettings,
      ],
    });
    app = await open({ platformApiUrl: platform.url });
    const page = app.page;
    const dialog = page.getByRole('dialog', { name: '登录或注册' });

    await expect.poll(() => page.locator('.account-email').textContent()).toBe('登录 Orvane');
    await page.locator('.account-row').click();
    await dialog.getByRole('textbox').fill('user@example');
    await dialog.getByRole('button', { name: '发送验证码' }).click();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('请输入有效的邮箱地址');

    await dialog.getByRole('textbox').fill('  user@example.com ');
    await dialog.getByRole('button', { name: '发送验证码' }).click();
    await expect.poll(() => dialog.locator('.preview-hint').textContent()).toBe('预览验证码：123456');
    expect(await dialog.locator('.resend').textContent()).toMatch(/^1[12]\d 秒后可重新发送$/);
    expect(JSON.parse(requests('POST', '/v1/auth/email-codes')[0].body)).toEqual({ email: 'user@example.com', deviceId: expect.stringMatching(/^desktop-/) });

    const code = dialog.getByRole('textbox', { name: '验证码' });
    await code.fill('12a345');
    expect(await code.inputValue()).toBe('12345');
    await dialog.getByRole('button', { name: '完成登录' }).click();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('请输入 6 位验证码');
    expect(requests('POST', '/v1/auth/email-codes/verify')).toHaveLength(0);
    expect(requests('POST', '/v1/auth/email-codes')).toHaveLength(1);

    await code.fill('123456');
    await code.press('Enter');
    await expect.poll(() => page.locator('.account-email').textContent()).toBe('user@example.com');
    expect(await dialog.count()).toBe(0);
    expect(JSON.parse(requests('POST', '/v1/auth/email-codes/verify')[0].body)).toMatchObject({ requestId: 'req-1', email: 'user@example.com', code: '123456' });
    expect(app.desktop.daemonState.get('account_auth_session')).toMatchObject({ accountId: 'acc-9', email: 'user@example.com', accessToken: 'token-9' });

    // The platform requires a bound e-mail: the page is blocked behind the binding dialog.
    const binding = page.getByRole('dialog', { name: '绑定常用邮箱' });
    await binding.waitFor();
    expect(await binding.textContent()).toContain('请完成邮箱绑定后继续使用。');
    expect(await binding.getByRole('button', { name: '关闭' }).count()).toBe(0);
    expect(await page.locator('.gated-content').getAttribute('inert')).not.toBeNull();
    const address = binding.getByRole('textbox', { name: '常用邮箱' });
    const send = binding.getByRole('button', { name: '发送验证码' });
    expect(await send.isDisabled()).toBe(true);
    await address.fill('me@example.com');
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '');
    await address.focus();
    await page.keyboard.press('Tab');
    expect(await focused()).toBe('发送验证码');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).type)).toBe('email');
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe('发送验证码');
    await page.keyboard.press('Escape');
    expect(await binding.isVisible()).toBe(true);

    await send.click();
    await expect.poll(() => binding.locator('.account-email-hint').textContent()).toBe('验证码已发送（测试码 654321）');
    expect(requests('POST', '/v1/account/email-codes')[0].headers.authorization).toBe('Bearer token-9');
    const confirm = binding.getByRole('button', { name: '确认绑定' });
    await binding.getByRole('textbox', { name: '验证码' }).fill('65432');
    expect(await confirm.isDisabled()).toBe(true);
    await binding.getByRole('textbox', { name: '验证码' }).fill('654321');
    await confirm.click();
    await expect.poll(() => binding.count()).toBe(0);
    expect(await page.locator('.gated-content').getAttribute('inert')).toBeNull();
    // The next fetch of the settings confirms the binding and keeps the gate open.
    await expect.poll(() => requests('GET', '/v1/account/operational-settings').length).toBeGreaterThanOrEqual(2);
    await page.waitForTimeout(300);
    expect(await binding.count()).toBe(0);
  });
});

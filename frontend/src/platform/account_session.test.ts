import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { jsonAnswer, stubPlatform, type PlatformRoute } from '../test/platform_fetch';

const BASE = 'https://platform.test';
const HOUR = 3_600_000;

type AccountModule = typeof import('./account_session');

function session(accountId: string, token: string, expiresAt = Date.now() + HOUR) {
  return { accountId, email: `${accountId}@example.test`, accessToken: token, expiresAt };
}

const registered = (accountId: string, extra: Record<string, unknown> = {}) =>
  jsonAnswer(200, { accountId, generatedEmail: `${accountId}@auto.test`, accessToken: `token-${accountId}`, expiresIn: 600, ...extra });

describe('the account session', () => {
  let shell: StubShell;
  let account: AccountModule;

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    shell.platformApiUrl = BASE;
    shell.answer('device_identity', () => ({ deviceId: `device-${'a'.repeat(64)}`, fingerprintHash: 'a'.repeat(64), mode: 'machine' }));
    account = await import('./account_session');
  });
  afterEach(() => {
    removeShell();
    vi.unstubAllGlobals();
  });

  const platform = (routes: Record<string, PlatformRoute>) =>
    stubPlatform({ 'POST /v1/devices/register': () => jsonAnswer(200, {}), ...routes });
  const puts = (key: string) => shell.callsOf('daemon_state_put').filter((call) => call.args?.key === key).map((call) => call.args?.value);

  it.each([
    ['valid', session('a', 't'), true],
    ['expired', session('a', 't', Date.now() - 1), false],
    ['blank token', { ...session('a', 't'), accessToken: '  ' }, false],
    ['expiry as text', { ...session('a', 't'), expiresAt: String(Date.now() + HOUR) }, false],
    ['no e-mail', { accountId: 'a', accessToken: 't', expiresAt: Date.now() + HOUR }, false],
    ['null', null, false],
  ])('a %s session is valid: %s', (_name, value, valid) => {
    expect(account.validAccountSession(value)).toBe(valid);
  });

  it('an empty state registers the device automatically and stores the account', async () => {
    const calls = platform({ 'POST /v1/auth/first-register': () => registered('acc-1') });
    const published: unknown[] = [];
    account.subscribeAccount((value) => published.push(value));

    const result = await account.initAccountSession();

    expect(result).toMatchObject({ accountId: 'acc-1', email: 'acc-1@auto.test', generatedEmail: 'acc-1@auto.test', accessToken: 'token-acc-1' });
    expect(result!.expiresAt).toBeGreaterThan(Date.now() + 590_000);
    const register = calls.find((call) => call.path === '/v1/auth/first-register')!;
    expect(register.headers.authorization).toBeUndefined();
    expect(register.body).toMatchObject({
      deviceId: `device-${'a'.repeat(64)}`,
      installationId: `device-${'a'.repeat(64)}`,
      appVersion: 'desktop',
      fingerprintHashes: ['a'.repeat(64)],
    });
    expect(puts('account_auth_session')).toEqual([result]);
    expect(calls.find((call) => call.path === '/v1/devices/register')?.headers.authorization).toBe('Bearer token-acc-1');
    expect(published.at(-1)).toEqual(result);
    expect(account.isAccountInitialised()).toBe(true);
    expect(localStorage.getItem(`orvane-operational-account:${BASE}`)).toBe('acc-1');
  });

  it('a legacy local session without a daemon copy moves into the daemon', async () => {
    const legacy = session('old', 'legacy-token');
    localStorage.setItem('orvane-auth-session', JSON.stringify(legacy));
    platform({ 'GET /v1/account': () => jsonAnswer(200, { accountId: 'old' }) });
    expect(await account.initAccountSession()).toEqual(legacy);
    expect(puts('account_auth_session')).toEqual([legacy]);
    expect(localStorage.getItem('orvane-auth-session')).toBeNull();
  });

  it('an expired stored session leads to a first registration', async () => {
    shell.daemonState.set('account_auth_session', session('gone', 't', Date.now() - 1000));
    const calls = platform({ 'POST /v1/auth/first-register': () => registered('fresh') });
    expect((await account.initAccountSession())?.accountId).toBe('fresh');
    expect(calls.map((call) => call.path)).not.toContain('/v1/account');
  });

  it.each([
    { status: 401, code: 'authentication_required', dropped: true },
    { status: 404, code: 'account_not_found', dropped: true },
    { status: 401, code: 'token_expired_soon', dropped: false },
    { status: 500, code: 'authentication_required', dropped: false },
  ])('the token check answering $status $code drops the session: $dropped', async ({ status, code, dropped }) => {
    const stored = session('acc-1', 'token-1');
    shell.daemonState.set('account_auth_session', stored);
    const calls = platform({
      'GET /v1/account': () => jsonAnswer(status, { error: { code, message: 'x' } }),
      'POST /v1/auth/first-register': () => registered('acc-2'),
    });
    const result = await account.initAccountSession();
    const check = calls.find((call) => call.path === '/v1/account')!;
    expect(check.headers.authorization).toBe('Bearer token-1');
    expect(check.cache).toBe('no-store');
    if (dropped) {
      expect(puts('account_auth_session')).toEqual([null, expect.objectContaining({ accountId: 'acc-2' })]);
      expect(result?.accountId).toBe('acc-2');
    } else {
      expect(puts('account_auth_session')).toEqual([]);
      expect(result).toEqual(stored);
      expect(calls.map((call) => call.path)).not.toContain('/v1/auth/first-register');
    }
  });

  it.each([
    ['no access token', registered('acc-1', { accessToken: undefined }), '首次注册返回信息不完整'],
    ['an error answer', jsonAnswer(503, { error: { code: 'busy', message: '服务繁忙' } }), '服务繁忙'],
    ['an error answer without text', jsonAnswer(500, {}), '首次注册失败'],
  ])('a first registration with %s fails and stores nothing', async (_name, answer, text) => {
    platform({ 'POST /v1/auth/first-register': () => answer });
    await expect(account.firstRegister(BASE)).rejects.toThrow(text);
    expect(puts('account_auth_session')).toEqual([]);
    expect(account.currentAccount()).toBeNull();
  });

  it('a sign-in whose daemon write fails keeps the earlier session', async () => {
    const before = session('acc-1', 'token-1');
    shell.daemonState.set('account_auth_session', before);
    platform({ 'GET /v1/account': () => jsonAnswer(200, {}) });
    await account.initAccountSession();
    shell.reject('daemon_state_put', '后台任务服务未能就绪');
    await expect(account.adoptAccountSession(session('acc-2', 'token-2'))).rejects.toBe('后台任务服务未能就绪');
    expect(account.currentAccount()).toEqual(before);
  });

  it('the generation changes with the identity only', async () => {
    platform({});
    const start = account.accountGeneration();
    await account.adoptAccountSession(session('acc-1', 'token-1'));
    await account.adoptAccountSession({ ...session('acc-1', 'token-1'), email: 'renamed@example.test' });
    expect(account.accountGeneration()).toBe(start + 1);
    await account.adoptAccountSession(session('acc-1', 'token-2'));
    await account.clearAccountSession();
    expect(account.accountGeneration()).toBe(start + 3);
  });

  it('a lapsed session reads as signed out and is published as none', async () => {
    platform({});
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      await account.adoptAccountSession(session('acc-1', 'token-1', Date.now() + 1000));
      const published: unknown[] = [];
      account.subscribeAccount((value) => published.push(value));
      vi.setSystemTime(Date.now() + 2000);
      expect(account.currentAccount()).toBeNull();
      expect(published.at(-1)).toBeNull();
      expect(shell.daemonState.get('account_auth_session')).toMatchObject({ accountId: 'acc-1' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('signing out logs out, clears routes and the catalog copy, and forgets the session', async () => {
    const calls = platform({ 'POST /v1/auth/logout': () => jsonAnswer(500, {}) });
    await account.adoptAccountSession(session('acc-1', 'token-1'));
    shell.daemonState.set(`api-subscription-catalog-cache-v2:${BASE}:acc-1`, { plans: [] });
    localStorage.setItem('orvane-auth-session', '{}');

    await account.signOut(BASE + '/');

    expect(calls.find((call) => call.path === '/v1/auth/logout')?.headers.authorization).toBe('Bearer token-1');
    expect(shell.callsOf('agent_api_proxy_clear_all')).toHaveLength(1);
    expect(shell.daemonState.has(`api-subscription-catalog-cache-v2:${BASE}:acc-1`)).toBe(false);
    expect(shell.daemonState.has('account_auth_session')).toBe(false);
    expect(localStorage.getItem('orvane-auth-session')).toBeNull();
    expect(localStorage.getItem(`orvane-operational-account:${BASE}`)).toBe('');
    expect(account.currentAccount()).toBeNull();
  });
});

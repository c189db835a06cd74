import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { jsonAnswer, stubPlatform } from '../test/platform_fetch';

const BASE = 'https://platform.test';
type Settings = typeof import('./operational_settings');
type Account = typeof import('./account_session');

describe('operational settings', () => {
  let settings: Settings;
  let account: Account;
  let changes: unknown[];
  const onChanged = (event: Event) => changes.push((event as CustomEvent).detail);

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    const shell = new StubShell().install();
    shell.platformApiUrl = BASE;
    settings = await import('./operational_settings');
    account = await import('./account_session');
    changes = [];
    window.addEventListener(settings.OPERATIONAL_SETTINGS_CHANGED_EVENT, onChanged);
  });
  afterEach(() => {
    window.removeEventListener(settings.OPERATIONAL_SETTINGS_CHANGED_EVENT, onChanged);
    removeShell();
    vi.unstubAllGlobals();
  });

  const signIn = () =>
    account.adoptAccountSession({ accountId: 'acc 1', email: 'a@example.test', accessToken: 'tok', expiresAt: Date.now() + 60_000 });

  it.each([
    [{ requireEmailBinding: true, emailBound: false }, { resolved: true, requireEmailBinding: true, emailBound: false }],
    [{}, { resolved: true, requireEmailBinding: false, emailBound: false }],
    [{ resolved: false, emailBound: true }, null],
    [{ requireEmailBinding: 'yes' }, null],
    [[], null],
    ['text', null],
  ])('the answer %j reads as %j', (answer, parsed) => {
    expect(settings.parseOperationalSettings(answer)).toEqual(parsed);
  });

  it('keys its cache by address and account, URL-encoded', () => {
    expect(settings.operationalSettingsKey('https://p.test/', 'a/b')).toBe('orvane-operational-settings:v1:https%3A%2F%2Fp.test:a%2Fb');
    expect(settings.operationalSettingsKey('https://p.test', '')).toBe('orvane-operational-settings:v1:https%3A%2F%2Fp.test:anonymous');
  });

  it('signed in, fetches the account scope with the token, stores and announces it once', async () => {
    const calls = stubPlatform({ 'GET /v1/account/operational-settings': () => jsonAnswer(200, { requireEmailBinding: true }) });
    await signIn();
    await settings.fetchOperationalSettings(BASE);
    await settings.fetchOperationalSettings(BASE);
    const fetches = calls.filter((call) => call.path.endsWith('operational-settings'));
    expect(fetches).toHaveLength(2);
    expect(fetches[0]).toMatchObject({ headers: { authorization: 'Bearer tok' }, cache: 'no-store' });
    expect(changes).toEqual([{ resolved: true, requireEmailBinding: true, emailBound: false }]);
    expect(settings.cachedOperationalSettings(BASE).requireEmailBinding).toBe(true);
  });

  it('signed out with a remembered account answers the cache without a request', async () => {
    const calls = stubPlatform({});
    localStorage.setItem(`orvane-operational-account:${BASE}`, 'acc-9');
    localStorage.setItem(settings.operationalSettingsKey(BASE, 'acc-9'), JSON.stringify({ resolved: true, requireEmailBinding: true, emailBound: true }));
    expect(await settings.fetchOperationalSettings(BASE)).toEqual({ resolved: true, requireEmailBinding: true, emailBound: true });
    expect(calls).toHaveLength(0);
  });

  it('signed out without one fetches the content scope without a token', async () => {
    const calls = stubPlatform({ 'GET /v1/content/operational-settings': () => jsonAnswer(200, {}) });
    await settings.fetchOperationalSettings(BASE);
    expect(calls[0].headers.authorization).toBeUndefined();
  });

  it('of two overlapping fetches only the later one stores', async () => {
    const answers: ((response: Response) => void)[] = [];
    stubPlatform({ 'GET /v1/account/operational-settings': () => new Promise<Response>((resolve) => answers.push(resolve)) });
    await signIn();
    const first = settings.fetchOperationalSettings(BASE);
    const second = settings.fetchOperationalSettings(BASE);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1](jsonAnswer(200, { emailBound: true }));
    await second;
    answers[0](jsonAnswer(200, { emailBound: false }));
    expect(await first).toMatchObject({ emailBound: false });
    expect(settings.cachedOperationalSettings(BASE).emailBound).toBe(true);
  });

  it('an answer for an account that changed meanwhile is not stored', async () => {
    let answer: ((response: Response) => void) | null = null;
    stubPlatform({ 'GET /v1/account/operational-settings': () => new Promise<Response>((resolve) => (answer = resolve)) });
    await signIn();
    const pending = settings.fetchOperationalSettings(BASE);
    await vi.waitFor(() => expect(answer).not.toBeNull());
    await account.adoptAccountSession({ accountId: 'acc-2', email: 'b@example.test', accessToken: 'tok2', expiresAt: Date.now() + 60_000 });
    answer!(jsonAnswer(200, { requireEmailBinding: true }));
    await pending;
    expect(changes).toEqual([]);
  });

  it('a refused answer fails with its text and keeps the cache', async () => {
    stubPlatform({ 'GET /v1/account/operational-settings': () => jsonAnswer(200, { resolved: false }) });
    await signIn();
    await expect(settings.fetchOperationalSettings(BASE)).rejects.toThrow('运营配置暂时不可用');
    expect(settings.cachedOperationalSettings(BASE)).toEqual(settings.DEFAULT_OPERATIONAL_SETTINGS);
  });
});

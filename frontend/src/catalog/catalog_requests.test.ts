import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { jsonAnswer, stubPlatform, type PlatformRoute } from '../test/platform_fetch';
import { removeShell, StubShell } from '../test/stub_shell';

const BASE = 'https://platform.test';
type Modules = {
  account: typeof import('../platform/account_session');
  catalog: typeof import('./api_catalog');
  services: typeof import('./agent_services');
  subscription: typeof import('./subscription_request');
};

const snapshot = (change: Record<string, unknown> = {}) => ({
  platformId: 'p-1',
  url: 'https://api.example',
  groups: [{ id: 'g1', name: 'G', groupType: 'gpt', key: '', sortOrder: 1, multiplier: 1.5 }],
  models: [{ id: 'm1', modelType: 'claude', groupIds: ['g1'] }],
  modelTypes: [
    { key: 'gpt', displayName: 'GPT' },
    { key: 'glm', displayName: 'GLM' },
    { key: 'qwen', displayName: 'Qwen' },
  ],
  ...change,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((settle) => (resolve = settle));
  return { promise, resolve };
}

describe('the page requests of the API subscription service and the Agent catalog', () => {
  let shell: StubShell;
  let m: Modules;
  let changes: number;
  const countChange = () => (changes += 1);

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    shell.platformApiUrl = BASE;
    changes = 0;
    m = {
      account: await import('../platform/account_session'),
      catalog: await import('./api_catalog'),
      services: await import('./agent_services'),
      subscription: await import('./subscription_request'),
    };
    window.addEventListener(m.catalog.API_SUBSCRIPTION_CACHE_CHANGED_EVENT, countChange);
  });
  afterEach(() => {
    window.removeEventListener(m.catalog.API_SUBSCRIPTION_CACHE_CHANGED_EVENT, countChange);
    removeShell();
    vi.unstubAllGlobals();
  });

  const signIn = (accountId = 'acc-1', token = 'token-1') =>
    m.account.adoptAccountSession({ accountId, email: `${accountId}@example.test`, accessToken: token, expiresAt: Date.now() + 3_600_000 });

  it('two callers at once share one refresh and get the normalised snapshot', async () => {
    stubPlatform({});
    await signIn();
    const answer = deferred<unknown>();
    shell.answer('api_catalog_refresh', () => answer.promise);
    const first = m.catalog.refreshApiCatalog(`${BASE}/`);
    const second = m.catalog.refreshApiCatalog(BASE);
    answer.resolve(snapshot());
    const [a, b] = await Promise.all([first, second]);
    expect(shell.callsOf('api_catalog_refresh')).toEqual([{ command: 'api_catalog_refresh', args: { apiUrl: `${BASE}/` } }]);
    expect(a).toBe(b);
    expect(a.groups[0].groupType).toBe('openai');
    expect(a.models[0].modelType).toBe('anthropic');
    expect(a.modelTypes.map((type) => [type.key, type.displayName])).toEqual([
      ['openai', 'OpenAI'],
      ['zhipu', 'GLM'],
      ['qwen', 'Qwen'],
    ]);
    expect(Date.parse(a.fetchedAt!)).toBeGreaterThan(Date.now() - 5000);
    expect(changes).toBe(2);
  });

  it('a sign-out during the refresh fails it and announces nothing for the old account', async () => {
    stubPlatform({});
    await signIn();
    const answer = deferred<unknown>();
    shell.answer('api_catalog_refresh', () => answer.promise);
    const refresh = m.catalog.refreshApiCatalog(BASE);
    await m.account.clearAccountSession();
    answer.resolve(snapshot());
    await expect(refresh).rejects.toThrow(/^登录状态已变化/);
    expect(changes).toBe(0);
    await expect(m.catalog.refreshApiCatalog(BASE)).rejects.toThrow('请先登录');
  });

  it.each([
    ['models missing', { models: undefined }],
    ['groups not a list', { groups: {} }],
    ['no platform id', { platformId: undefined }],
  ])('an incomplete catalog (%s) fails and changes nothing', async (_name, change) => {
    stubPlatform({});
    await signIn();
    shell.answer('api_catalog_refresh', () => snapshot(change));
    await expect(m.catalog.refreshApiCatalog(BASE)).rejects.toThrow('目录响应不完整，已保留本地缓存');
    expect(changes).toBe(0);
  });

  it('outside the desktop the page asks the service itself with its token', async () => {
    await signIn();
    removeShell();
    const calls = stubPlatform({
      'GET /v1/api-subscription/catalog': () => jsonAnswer(200, snapshot()),
      'POST /v1/api-subscription/groups/g%2F1/key': () => jsonAnswer(403, { message: '无权限', error: { message: '分组不可用' } }),
      'POST /v1/agents/codex/api-config': () => jsonAnswer(500, { message: '配置暂不可用' }),
    });
    expect((await m.catalog.refreshApiCatalog(BASE)).groups[0].groupType).toBe('openai');
    expect(calls[0]).toMatchObject({ method: 'GET', headers: { authorization: 'Bearer token-1', 'content-type': 'application/json' }, cache: 'no-store' });
    await expect(m.subscription.requestGroupKey(BASE, 'g/1')).rejects.toThrow('分组不可用');
    await expect(
      m.subscription.requestAgentApiConfig(BASE, 'codex', { platform: 'linux', subPlatform: 'x64', agentVersion: '1.0', modelType: 'openai' }),
    ).rejects.toThrow('配置暂不可用');
    expect(calls.at(-1)?.body).toEqual({ platform: 'linux', subPlatform: 'x64', agentVersion: '1.0', modelType: 'openai' });
    expect(m.subscription.subscriptionOperation('/v1/api-subscription/groups/g1/key')).toBe('api-subscription-key');
    expect(m.subscription.subscriptionOperation('/')).toBe('api-subscription-request');
  });

  it('signed out, the subscription calls and the runtime support ask for a registration first', async () => {
    stubPlatform({});
    await expect(m.subscription.requestGroupKey(BASE, 'g1')).rejects.toThrow('请先完成注册');
    await expect(m.services.fetchRuntimeSupport('codex', {})).rejects.toThrow('请先完成注册');
  });

  it('runtime support sends only the known facts, and reads a refusal message first', async () => {
    await signIn();
    const routes: Record<string, PlatformRoute> = {
      'GET /v1/agents/codex/runtime-support': () => jsonAnswer(200, { supported: false, reason: '需要更新系统', runtime: { permissionProfiles: { safe: {} } } }),
      'GET /v1/agents/gemini/runtime-support': () => jsonAnswer(422, { message: '版本过旧', error: { message: '内部' } }),
      'GET /v1/agents/grok/runtime-support': () => new Response('oops', { status: 502 }),
    };
    const calls = stubPlatform(routes);
    const facts = { platform: 'linux-x64', osVersion: '6.1.0', architecture: 'amd64', agentVersion: '1.2.3', npmVersion: '10.2.0' };
    expect(await m.services.fetchRuntimeSupport('codex', facts)).toMatchObject({ supported: false, reason: '需要更新系统' });
    await expect(m.services.fetchRuntimeSupport('gemini', facts)).rejects.toThrow('版本过旧');
    await expect(m.services.fetchRuntimeSupport('grok', facts)).rejects.toThrow('暂时无法检测 Agent 运行要求');
    expect(m.services.runtimeSupportQuery(facts)).toBe('platform=linux-x64&osVersion=6.1.0&agentVersion=1.2.3&arch=amd64&npmVersion=10.2.0');
    expect(calls[0]).toMatchObject({ headers: { authorization: 'Bearer token-1' }, cache: 'no-store' });
  });

  it('the Agent catalog falls back to a stored copy of any age, and only without one fails', async () => {
    const key = m.services.agentCatalogCacheKey(BASE);
    let answer = () => jsonAnswer(200, { agents: [{ agentId: 'codex' }] });
    stubPlatform({ 'GET /v1/agents/catalog': () => answer() });
    expect(await m.services.fetchAgentCatalog(BASE)).toEqual([{ agentId: 'codex' }]);
    expect(JSON.parse(localStorage.getItem(key)!)).toMatchObject({ agents: [{ agentId: 'codex' }] });

    localStorage.setItem(key, JSON.stringify({ fetchedAt: Date.now() - 31 * 86_400_000, agents: [{ agentId: 'old' }] }));
    answer = () => jsonAnswer(503, { error: { message: '维护中' } });
    expect(await m.services.fetchAgentCatalog(BASE)).toEqual([{ agentId: 'old' }]);

    localStorage.removeItem(key);
    await expect(m.services.fetchAgentCatalog(BASE)).rejects.toThrow('维护中');
    answer = () => jsonAnswer(200, { agents: [] });
    await expect(m.services.fetchAgentCatalog(BASE)).rejects.toThrow('工具目录暂时为空');
    localStorage.setItem(key, JSON.stringify({ fetchedAt: 'yesterday', agents: [{ agentId: 'old' }] }));
    answer = () => jsonAnswer(500, { message: 'not this one' });
    await expect(m.services.fetchAgentCatalog(BASE)).rejects.toThrow('工具目录暂时不可用');
  });
});

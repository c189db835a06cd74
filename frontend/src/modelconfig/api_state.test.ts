import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';

type ApiStateModule = typeof import('./api_state');

const NOW = Date.parse('2026-05-01T10:00:00Z');
const entry = (status: string, extra: Record<string, unknown> = {}) => ({ status, configured: true, ...extra });

describe('the stored API states', () => {
  let shell: StubShell;
  let m: ApiStateModule;

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    m = await import('./api_state');
  });
  afterEach(() => removeShell());

  it('reads only Agent entries with a known status and a boolean configured', () => {
    expect(
      m.readStoredApiStates({
        codex: entry('reachable', { checkedAt: 'x', providerResults: { a: {} } }),
        gemini: entry('timeout', { providerResults: 'nope' }),
        key: entry('reachable'),
        value: entry('reachable'),
        grok: entry('offline'),
        qwen: { status: 'reachable', configured: 'yes' },
        kimi: 'reachable',
      }),
    ).toEqual({
      codex: { status: 'reachable', configured: true, checkedAt: 'x', providerResults: { a: {} } },
      gemini: { status: 'timeout', configured: true, providerResults: {} },
    });
  });

  it.each([
    {
      name: 'the daemon value wins and the legacy key stays',
      daemon: { codex: entry('reachable') },
      legacy: { gemini: entry('timeout') },
      loaded: ['codex'],
      daemonAfter: { codex: entry('reachable') },
      legacyKept: true,
    },
    {
      name: 'a daemon value with only unknown statuses counts as empty: the legacy entries move to the daemon',
      daemon: { codex: entry('offline') },
      legacy: { gemini: entry('timeout') },
      loaded: ['gemini'],
      daemonAfter: { gemini: entry('timeout', { providerResults: {} }) },
      legacyKept: false,
    },
    {
      name: 'nothing valid anywhere: nothing moves',
      daemon: null,
      legacy: { gemini: entry('bad') },
      loaded: [],
      daemonAfter: undefined,
      legacyKept: true,
    },
  ])('$name', async ({ daemon, legacy, loaded, daemonAfter, legacyKept }) => {
    if (daemon) shell.daemonState.set(m.API_STATE_KEY, daemon);
    localStorage.setItem(m.LEGACY_API_STATE_KEY, JSON.stringify(legacy));
    expect(Object.keys(await m.loadStoredApiStates())).toEqual(loaded);
    if (daemonAfter) expect(shell.daemonState.get(m.API_STATE_KEY)).toEqual(daemonAfter);
    expect(localStorage.getItem(m.LEGACY_API_STATE_KEY) !== null).toBe(legacyKept);
  });

  it('uses the legacy key without removing it when the daemon cannot be read', async () => {
    shell.reject('daemon_state_get', '后台服务未运行');
    localStorage.setItem(m.LEGACY_API_STATE_KEY, JSON.stringify({ gemini: entry('timeout') }));
    expect(Object.keys(await m.loadStoredApiStates())).toEqual(['gemini']);
    expect(localStorage.getItem(m.LEGACY_API_STATE_KEY)).not.toBeNull();
  });
});

describe('checking the API state of an Agent', () => {
  let shell: StubShell;
  let m: ApiStateModule;
  let holder: InstanceType<ApiStateModule['ApiStateHolder']>;
  let routing: Record<string, unknown>;
  let proxyRunning: boolean;

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    m = await import('./api_state');
    routing = {};
    proxyRunning = true;
    shell.answer('routing_command', () => routing);
    shell.answer('agent_api_proxy_status', () => ({ running: proxyRunning }));
    holder = new m.ApiStateHolder(() => NOW);
    await holder.load();
  });
  afterEach(() => removeShell());

  const codex = { id: 'codex', installed: true, apiConfig: true };
  const routed = (alert?: string) => ({
    plans: [{ agentId: 'codex', modelType: 'openai', connectionMode: 'routed' }],
    active: { codex: 'openai' },
    statuses: alert ? { codex: { apiAlertStatus: alert } } : {},
  });

  it.each([
    { name: 'not installed', agent: { ...codex, installed: false }, snapshot: routed(), running: true, status: 'unconfigured', loaded: false },
    { name: 'no model configuration', agent: { ...codex, apiConfig: false }, snapshot: routed(), running: true, status: 'unconfigured', loaded: true },
    { name: 'no active plan', agent: codex, snapshot: { plans: [], active: {} }, running: true, status: 'unconfigured', loaded: true },
    { name: 'routed and served', agent: codex, snapshot: routed(), running: true, status: 'reachable', loaded: true },
    { name: 'routed, route not running', agent: codex, snapshot: routed(), running: false, status: 'network-unreachable', loaded: true },
    { name: 'routed with an alert', agent: codex, snapshot: routed('partial'), running: true, status: 'network-unreachable', loaded: true },
    {
      name: 'direct counts as running',
      agent: codex,
      snapshot: { plans: [{ agentId: 'codex', modelType: 'direct', connectionMode: 'direct' }], active: { codex: 'direct' } },
      running: false,
      status: 'reachable',
      loaded: true,
    },
  ])('$name → $status', async ({ agent, snapshot, running, status, loaded }) => {
    routing = snapshot;
    proxyRunning = running;
    await holder.check(agent, false);
    expect(holder.stateOf('codex')).toMatchObject({ status, loaded, checking: false });
  });

  it('records the provider result, stores it, and skips an unforced check while the result is fresh', async () => {
    routing = routed();
    await holder.check(codex, false);
    expect(holder.stateOf('codex')).toMatchObject({
      configured: true,
      providers: [{ id: 'orvane-subscription', name: 'API 订阅', enabled: true, priority: 0 }],
      providerResults: { 'orvane-subscription': { status: 'reachable', checkedAt: '2026-05-01T10:00:00.000Z', nextCheckAt: '2026-05-01T10:01:00.000Z' } },
    });
    expect(shell.daemonState.get(m.API_STATE_KEY)).toEqual({
      codex: { status: 'reachable', configured: true, checkedAt: '2026-05-01T10:00:00.000Z', providerResults: holder.stateOf('codex').providerResults },
    });
    const asked = shell.callsOf('routing_command').length;
    await holder.check(codex, false);
    expect(shell.callsOf('routing_command')).toHaveLength(asked);
    await holder.check(codex, true);
    expect(shell.callsOf('routing_command')).toHaveLength(asked + 1);
  });

  it('keeps the last status on a failure, or "unknown" when nothing was loaded', async () => {
    shell.reject('routing_command', '后台服务未运行');
    await holder.check(codex, false);
    expect(holder.stateOf('codex')).toMatchObject({ status: 'unknown', message: 'API 配置暂时不可用', checking: false });
    shell.answer('routing_command', () => routed());
    await holder.check(codex, true);
    shell.reject('agent_api_proxy_status', '后台服务未运行');
    await holder.check(codex, true);
    expect(holder.stateOf('codex')).toMatchObject({ status: 'reachable', message: 'API 配置暂时不可用' });
  });
});

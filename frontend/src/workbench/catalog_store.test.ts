import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { jsonAnswer, stubPlatform } from '../test/platform_fetch';
import { flushPromises, removeShell, StubShell } from '../test/stub_shell';

const BASE = 'https://platform.test';

type Modules = {
  account: typeof import('../platform/account_session');
  store: typeof import('./catalog_store');
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((settle) => (resolve = settle));
  return { promise, resolve };
}

describe('the Agent catalog store', () => {
  let shell: StubShell;
  let m: Modules;
  let store: InstanceType<Modules['store']['CatalogStore']>;
  let stop: () => void;
  let catalogRequests: number;
  let gate: ReturnType<typeof deferred<void>> | null;
  let detected: Record<string, unknown>;

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    shell.platformApiUrl = BASE;
    shell.daemonState.set('agent_snapshots', { items: [{ id: 'codex', status: 'installed', version: '1.0.0' }, 'junk'] });
    shell.answer('host_system_info', () => ({ platform: 'linux-x64', osVersion: '6.1.0', architecture: 'amd64' }));
    shell.answer('environment_check', () => ({ node: { found: true, version: '20.1.0' }, npm: { found: true } }));
    detected = {
      codex: { snapshot: { id: 'codex', status: 'broken' } },
      gemini: { snapshot: { id: 'gemini', status: 'error', detail: '' } },
      grok: { snapshot: { id: 'grok', status: 'not-installed' } },
    };
    shell.answer('agent_action', (args) => {
      const request = args?.request as { agent: string; action: string };
      const reply = detected[request.agent];
      if (reply === undefined) throw '检测组件不可用';
      return reply;
    });
    catalogRequests = 0;
    gate = null;
    stubPlatform({
      'GET /v1/agents/catalog': async () => {
        catalogRequests += 1;
        await gate?.promise;
        return jsonAnswer(200, {
          agents: [
            { agentId: 'grok', sortOrder: 3, supportedPlatforms: ['windows-x64'] },
            { agentId: 'codex', sortOrder: 1, capabilities: { supportedOperations: ['install'] } },
            { agentId: 'gemini', sortOrder: 2 },
            { agentId: 'qwen' },
          ],
        });
      },
      'GET /v1/agents/codex/runtime-support': () => jsonAnswer(200, { supported: false, capabilities: { supportedOperations: ['upgrade'] } }),
      'GET /v1/agents/gemini/runtime-support': () => jsonAnswer(200, { supported: true, runtime: { permissionProfiles: { standard: {} } } }),
      'POST /v1/devices/register': () => jsonAnswer(200, {}),
      'POST /v1/account/agents/state': () => jsonAnswer(200, {}),
    });
    m = { account: await import('../platform/account_session'), store: await import('./catalog_store') };
    store = new m.store.CatalogStore();
  });
  afterEach(() => {
    stop?.();
    removeShell();
    vi.unstubAllGlobals();
  });

  const signIn = () =>
    m.account.adoptAccountSession({ accountId: 'acc-1', email: 'a@example.test', accessToken: 'token-1', expiresAt: Date.now() + 3_600_000 });
  const settle = () => vi.waitFor(() => expect(store.state.get().loading).toBe(false)).then(() => flushPromises(50));

  it('signed out it keeps the built-in list with the stored snapshots and loads nothing', async () => {
    stop = store.start();
    await vi.waitFor(() => expect(store.state.get().snapshots.codex?.status).toBe('installed'));
    await store.refresh(true);
    expect(catalogRequests).toBe(0);
    expect(store.state.get().catalog.map((agent) => agent.id)).toEqual([
      'codex', 'claude-code', 'deepseek-harness', 'duzuda', 'chatgpt', 'claude-desktop', 'gemini', 'grok',
    ]);
    expect(store.state.get().catalog.every((agent) => agent.capabilities === undefined)).toBe(true);
  });

  it('signed in it loads the catalog in order, detects every Agent and checks runtime support', async () => {
    await signIn();
    stop = store.start();
    await vi.waitFor(() => expect(catalogRequests).toBe(1));
    await vi.waitFor(() => expect(store.state.get().snapshots.qwen?.status).toBe('checking'));
    await settle();
    const { catalog, snapshots } = store.state.get();
    expect(catalog.map((agent) => agent.id)).toEqual(['codex', 'gemini', 'grok', 'qwen']);
    // A stored definite state survives an indefinite detection; an unseen Agent's errors mark it as checking.
    expect(snapshots.codex.status).toBe('installed');
    expect(snapshots.gemini.status).toBe('checking');
    expect(snapshots.grok.status).toBe('not-installed');
    await vi.waitFor(() => expect(store.agent('codex')?.runtimeSupportError).toBe('当前设备不符合此 Agent 的运行要求'));
    expect(store.agent('codex')?.capabilities).toEqual({ supportedOperations: ['upgrade'] });
    expect(store.agent('gemini')?.runtime).toEqual({ permissionProfiles: { standard: {} } });
    expect(store.agent('grok')?.installCompatibility).toMatchObject({ supported: false, reason: 'platform' });
    const events = shell.callsOf('record_client_diagnostic').map((call) => call.args?.event as Record<string, unknown>);
    expect(events.filter((event) => event.operation === 'agent-detect')).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ agentId: 'gemini', errorStage: 'probe', detail: '检测组件未返回具体原因' }),
        expect.objectContaining({ agentId: 'qwen', errorStage: 'bridge', detail: '检测组件不可用' }),
      ]),
    );
    const detectRequest = shell.callsOf('agent_action')[0].args?.request;
    expect(detectRequest).toMatchObject({ action: 'detect', platformApiUrl: BASE, accessToken: 'token-1', accountId: 'acc-1' });
  });

  it('a load shares itself with callers meanwhile; two forced calls ask exactly one more load; 30 s spare an ordinary one', async () => {
    await signIn();
    gate = deferred<void>();
    stop = store.start();
    await vi.waitFor(() => expect(catalogRequests).toBe(1));
    const calls = [store.refresh(false), store.refresh(true), store.refresh(true)];
    gate.resolve();
    await Promise.all(calls);
    await vi.waitFor(() => expect(catalogRequests).toBe(2));
    await settle();
    await store.refresh(false);
    expect(catalogRequests).toBe(2);
  });
});

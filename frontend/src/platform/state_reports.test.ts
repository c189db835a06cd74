import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { jsonAnswer, stubPlatform, type PlatformCall } from '../test/platform_fetch';
import { canonicalJson, fnv1a64Fingerprint } from './canonical_json';

const BASE = 'https://platform.test';
type Reports = typeof import('./state_reports');

describe('canonical JSON and fingerprints', () => {
  it('orders members at every depth and writes no spaces', () => {
    expect(canonicalJson({ b: 1, a: { d: 2, c: 3 } })).toBe('{"a":{"c":3,"d":2},"b":1}');
    expect(canonicalJson({ list: [{ z: 1, y: [2, 'x'] }, null], skipped: undefined })).toBe('{"list":[{"y":[2,"x"],"z":1},null]}');
  });

  it('falls back to two FNV-1a hashes over UTF-16 code units', () => {
    expect(fnv1a64Fingerprint('')).toBe('fnv1a64-811c9dc59e3779b9');
    expect(fnv1a64Fingerprint('a')).toMatch(/^fnv1a64-e40c292c[0-9a-f]{8}$/);
  });
});

describe('agent state reports', () => {
  let shell: StubShell;
  let reports: Reports;
  let statuses: number[];
  let calls: PlatformCall[];

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    shell.platformApiUrl = BASE;
    statuses = [];
    calls = stubPlatform({
      'POST /v1/devices/register': () => jsonAnswer(200, {}),
      'POST /v1/account/agents/state': () => jsonAnswer(statuses.shift() ?? 200, {}),
    });
    const account = await import('./account_session');
    await account.adoptAccountSession({ accountId: 'acc', email: 'a@example.test', accessToken: 'tok', expiresAt: Date.now() + 3_600_000 });
    reports = await import('./state_reports');
  });
  afterEach(() => {
    removeShell();
    vi.unstubAllGlobals();
  });

  const posts = () => calls.filter((call) => call.path === '/v1/account/agents/state').map((call) => call.body as Record<string, unknown>);
  const outbox = () => (shell.daemonState.get('agent_state_outbox') ?? []) as Record<string, unknown>[];
  const detected = (version: string) => ({ agentId: 'codex', status: 'installed', version, installPath: '/opt/codex', detail: { message: 'ok' } });
  const launch = () => ({ agentId: 'codex', status: 'installed', event: { operation: 'launch', status: 'completed', toVersion: '1.0.0' } });

  it('sends a plain state once, with the token and without the outbox fields', async () => {
    await reports.queueAgentStateReport(detected('1.0.0'));
    await reports.queueAgentStateReport(detected('1.0.0'));
    expect(posts()).toHaveLength(1);
    const post = calls.find((call) => call.path === '/v1/account/agents/state')!;
    expect(post.headers.authorization).toBe('Bearer tok');
    expect(post.body).toEqual({ ...detected('1.0.0'), deviceId: expect.stringMatching(/^desktop-/) });
    expect(outbox()).toEqual([]);
    expect(Object.values(shell.daemonState.get('agent_state_uploaded_fingerprints') as object)).toEqual([expect.stringMatching(/^[0-9a-f]{64}$/)]);
  });

  it('a changed state replaces the unsent one for the same agent', async () => {
    statuses = [503, 503];
    await reports.queueAgentStateReport(detected('1.0.0'));
    await reports.queueAgentStateReport(detected('1.1.0'));
    expect(outbox().map((entry) => entry.version)).toEqual(['1.1.0']);
    await reports.flushAgentStateReports();
    expect(posts().map((body) => body.version)).toEqual(['1.0.0', '1.1.0', '1.1.0']);
    expect(outbox()).toEqual([]);
  });

  it('two launches are two events with their own ids, both sent', async () => {
    await reports.queueAgentStateReport(launch());
    await reports.queueAgentStateReport(launch());
    const ids = posts().map((body) => (body.event as { eventId: string }).eventId);
    expect(ids).toHaveLength(2);
    expect(ids[0]).not.toBe(ids[1]);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('a failure keeps that entry and the later ones queued', async () => {
    shell.daemonState.set('agent_state_outbox', ['one', 'two', 'three'].map((agentId) => ({
      agentId,
      status: 'installed',
      accountId: 'acc',
      deviceId: 'd',
      queuedAt: '2026-01-01T00:00:00.000Z',
      fingerprint: `fp-${agentId}`,
    })));
    statuses = [200, 503];
    await reports.flushAgentStateReports();
    expect(posts().map((body) => body.agentId)).toEqual(['one', 'two']);
    expect(outbox().map((entry) => entry.agentId)).toEqual(['two', 'three']);
    expect(shell.daemonState.get('agent_state_uploaded_fingerprints')).toEqual({ 'acc:d:one': 'fp-one' });
  });

  it("another account's entries wait, and the outbox keeps the newest 100", async () => {
    const queued = Array.from({ length: 101 }, (_, i) => ({
      agentId: `agent-${i}`,
      status: 'installed',
      accountId: 'someone-else',
      deviceId: 'd',
      queuedAt: '2026-01-01T00:00:00.000Z',
      fingerprint: `fp-${i}`,
    }));
    shell.daemonState.set('agent_state_outbox', [...queued, { agentId: 'broken' }]);
    await reports.queueAgentStateReport({ ...detected('2.0.0'), agentId: 'mine' });
    expect(posts().map((body) => body.agentId)).toEqual(['mine']);
    // Read back as agent-1..100; the new entry pushes agent-1 out; the sent
    // one leaves.
    const kept = outbox().map((entry) => entry.agentId);
    expect(kept).toHaveLength(99);
    expect(kept[0]).toBe('agent-2');
    expect(kept.at(-1)).toBe('agent-100');
  });

  it('a report queued while a flush sends stays queued', async () => {
    let release: () => void = () => {};
    let first = true;
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit) => {
        calls.push({ method: 'POST', path: new URL(url).pathname, headers: {}, body: JSON.parse(String(init.body)) });
        if (new URL(url).pathname !== '/v1/account/agents/state') return jsonAnswer(200, {});
        if (first) {
          first = false;
          await new Promise<void>((resolve) => (release = resolve));
          return jsonAnswer(200, {});
        }
        return jsonAnswer(503, {});
      }),
    );
    const flushing = reports.queueAgentStateReport(detected('1.0.0'));
    await vi.waitFor(() => expect(posts()).toHaveLength(1));
    const later = reports.queueAgentStateReport({ ...detected('1.0.0'), agentId: 'claude-code' });
    await vi.waitFor(() => expect(outbox().map((entry) => entry.agentId)).toEqual(['codex', 'claude-code']));
    release();
    await Promise.all([flushing, later]);
    expect(outbox().map((entry) => entry.agentId)).toEqual(['claude-code']);
  });
});

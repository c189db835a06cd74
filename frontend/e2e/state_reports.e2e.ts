import { afterEach, describe, expect, it } from 'vitest';
import { startFakePlatform, type FakePlatform } from './fake_platform/fake_platform';
import { useHarness, type HarnessPage } from './support/harness';

const STATE = '/v1/account/agents/state';

describe('agent state reports', () => {
  const open = useHarness();
  let harness: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await harness?.close();
    await platform?.stop();
    harness = platform = undefined;
  });

  it('sends each changed state once, and a report queued during a flush survives it', async () => {
    platform = await startFakePlatform({
      routes: [
        { method: 'GET', path: '/v1/account', responses: [{ status: 200, body: { accountId: 'acc-1' } }] },
        { method: 'POST', path: '/v1/devices/register', responses: [{ status: 200, body: {} }] },
        {
          method: 'POST',
          path: STATE,
          responses: [{ status: 200 }, { status: 200 }, { status: 200, hold: true }, { status: 503, body: { error: { message: 'busy' } } }],
        },
      ],
    });
    harness = await open({
      platformApiUrl: platform.url,
      desktop: (d) =>
        d.daemonState.set('account_auth_session', {
          accountId: 'acc-1',
          email: 'acc-1@auto.test',
          accessToken: 'token-1',
          expiresAt: Date.now() + 3_600_000,
        }),
    });
    const h = harness;
    const posts = () => platform!.requests().filter((r) => r.method === 'POST' && r.path === STATE);
    const outbox = () => ((h.desktop.daemonState.get('agent_state_outbox') ?? []) as { agentId: string }[]).map((e) => e.agentId);
    const queue = (agentId: string, version: string) =>
      h.page.evaluate(
        ([id, v]) => (window as any).__orvaneHarness.queueReport({ agentId: id, status: 'installed', version: v, platform: 'linux-x64' }),
        [agentId, version] as const,
      );

    expect(await h.page.evaluate(() => (window as any).__orvaneHarness.startAccount())).toMatchObject({ accountId: 'acc-1' });
    await queue('codex', '1.0.0');
    await queue('claude-code', '2.0.0');
    expect(posts().map((p) => JSON.parse(p.body).agentId)).toEqual(['codex', 'claude-code']);
    expect(posts()[0].headers.authorization).toBe('Bearer token-1');
    expect(JSON.parse(posts()[0].body)).toEqual({
      agentId: 'codex',
      status: 'installed',
      version: '1.0.0',
      platform: 'linux-x64',
      deviceId: expect.stringMatching(/^desktop-/),
    });

    await queue('codex', '1.0.0');
    await queue('claude-code', '2.0.0');
    expect(posts()).toHaveLength(2);

    // The platform holds the next upload open; a report queued meanwhile must
    // outlive the flush's write-back.
    const held = queue('gemini', '0.9.0');
    await expect.poll(() => posts().length).toBe(3);
    const meanwhile = queue('grok', '1.2.0');
    await expect.poll(outbox).toEqual(['gemini', 'grok']);
    await platform.release();
    await Promise.all([held, meanwhile]);
    await h.page.evaluate(() => (window as any).__orvaneHarness.flushReports());
    expect(outbox()).toEqual(['grok']);
    expect(Object.keys(h.desktop.daemonState.get('agent_state_uploaded_fingerprints') as object).sort()).toEqual(
      ['claude-code', 'codex', 'gemini'].map((agent) => expect.stringMatching(new RegExp(`^acc-1:desktop-.*:${agent}$`))),
    );
  });
});

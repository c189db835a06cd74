import { afterEach, describe, expect, it } from 'vitest';
import { startFakePlatform, type FakePlatform, type Scenario } from './fake_platform/fake_platform';
import { useHarness, type HarnessPage } from './support/harness';

const READY_FAILURE = '后台任务服务未能就绪';
const EVENTS = '/v1/diagnostics/events';

function eventsScenario(...statuses: number[]): Scenario {
  return {
    routes: [
      {
        method: 'POST',
        path: EVENTS,
        responses: statuses.map((status) => ({ status, body: status === 200 ? { accepted: true } : { error: { code: 'internal', message: 'boom' } } })),
      },
    ],
  };
}

describe('command failures in the page', () => {
  const open = useHarness();
  let harness: HarnessPage | undefined;
  afterEach(async () => {
    await harness?.close();
    harness = undefined;
  });

  it('three equal failures within 2 s leave one record', async () => {
    harness = await open({
      desktop: (d) => d.reject('agent_task_list', READY_FAILURE),
      // The three calls count as one instant however slow the machine is.
      beforeLoad: (page) => page.clock.setFixedTime(Date.now()),
    });
    const outcomes = await harness.page.evaluate(async () => {
      const h = (window as any).__orvaneHarness;
      return [await h.invoke('agent_task_list'), await h.invoke('agent_task_list'), await h.invoke('agent_task_list')];
    });
    expect(outcomes).toEqual(Array(3).fill({ ok: false, error: READY_FAILURE, isError: false }));
    await expect.poll(() => harness!.desktop.diagnosticsLog.length).toBe(1);
    expect(harness.desktop.callsOf('record_client_diagnostic')).toHaveLength(1);
    expect(harness.desktop.diagnosticsLog[0]).toMatchObject({
      operation: 'shell:agent_task_list',
      errorClass: 'shell_invoke_failed',
      errorMessage: READY_FAILURE,
    });
  });

  it('a failing diagnostics command causes no further record', async () => {
    harness = await open({
      desktop: (d) => d.reject('agent_task_list', READY_FAILURE).reject('record_client_diagnostic', '无法写入诊断日志：disk full'),
    });
    await harness.page.evaluate(() => (window as any).__orvaneHarness.invoke('agent_task_list'));
    // Signed out, the record is queued after the log write failed; nothing more follows.
    await expect.poll(() => harness!.desktop.callsOf('queue_client_diagnostic').length).toBe(1);
    await harness.page.evaluate(() => (window as any).__orvaneHarness.invoke('record_client_diagnostic', { event: {} }));
    await harness.page.waitForTimeout(200);
    expect(harness.desktop.calls.map((c) => c.name)).toEqual([
      'agent_task_list',
      'record_client_diagnostic',
      'queue_client_diagnostic',
      'record_client_diagnostic',
    ]);
  });

  it('an agent_action failure records the agent of its request', async () => {
    harness = await open({ desktop: (d) => d.reject('agent_action', '会话型 Agent 请在会话页面操作具体会话') });
    await harness.page.evaluate(() =>
      (window as any).__orvaneHarness.invoke('agent_action', {
        request: { agent: 'claude-code', action: 'stop', platformApiUrl: 'https://p.test', removeUserData: false },
      }),
    );
    await expect.poll(() => harness!.desktop.diagnosticsLog.length).toBe(1);
    expect(harness.desktop.diagnosticsLog[0]).toMatchObject({
      agentId: 'claude-code',
      operation: 'shell:agent_action',
      detail: 'agent=claude-code',
      errorMessage: '会话型 Agent 请在会话页面操作具体会话',
    });
  });
});

describe('uploading diagnostics to the platform', () => {
  const open = useHarness();
  let harness: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await harness?.close();
    await platform?.stop();
    harness = undefined;
    platform = undefined;
  });

  async function signedIn(scenario: Scenario) {
    platform = await startFakePlatform(scenario);
    harness = await open({ platformApiUrl: platform.url });
    await harness.page.evaluate(() =>
      (window as any).__orvaneHarness.signIn({ accountId: 'acc-1', accessToken: 'token-abc', deviceId: 'device-42' }),
    );
    return { harness, platform };
  }

  const posts = () => platform!.requests().filter((r) => r.method === 'POST' && r.path === EVENTS);

  it('a new record reaches the platform with the token, capped and redacted', async () => {
    const { harness: h } = await signedIn(eventsScenario(200));
    await h.page.evaluate(() =>
      (window as any).__orvaneHarness.reportUiFailure('x'.repeat(100), '连接失败 '.repeat(1000), {
        errorStage: 'request',
        agentId: 'codex',
        detail: 'proxy https://me:canary-secret@proxy.test:8080/\nAuthorization: Bearer canary-token\nafter',
      }),
    );
    await expect.poll(() => posts().length).toBe(1);
    const [post] = posts();
    expect(post.headers.authorization).toBe('Bearer token-abc');
    expect(post.headers['content-type']).toBe('application/json');
    const body = JSON.parse(post.body);
    expect(body).toMatchObject({
      deviceId: 'device-42',
      agentId: 'codex',
      operation: 'x'.repeat(64),
      errorClass: 'ui_operation_failed',
      errorStage: 'request',
      detail: 'proxy https://***@proxy.test:8080/\n[敏感字段已隐藏]\nafter',
    });
    expect([...body.errorMessage]).toHaveLength(4000);
    expect(post.body).not.toContain('canary');
    // The page is on another origin: the browser asked first.
    expect(platform!.requests().some((r) => r.method === 'OPTIONS' && r.path === EVENTS)).toBe(true);
    // The same record went to the desktop's log, not to its queue.
    expect(h.desktop.diagnosticsLog).toHaveLength(1);
    expect(h.desktop.pendingQueue).toHaveLength(0);
  });

  it('a refused upload is queued and sent, in order, by the next upload', async () => {
    const { harness: h } = await signedIn(eventsScenario(500, 200));
    await h.page.evaluate(() => (window as any).__orvaneHarness.record({ operation: 'first', errorMessage: 'one' }));
    await expect.poll(() => h.desktop.pendingQueue.length).toBe(1);
    const failure = h.desktop.diagnosticsLog.find((e) => e.errorClass === 'diagnostic_upload_failed');
    expect(failure).toMatchObject({ errorMessage: '诊断信息上传失败（HTTP 500 Internal Server Error）', operation: 'diagnostic-upload' });
    expect(String(failure?.detail)).toContain('"boom"');

    h.desktop.pendingQueue.push({ operation: 'second', errorMessage: 'two', traceId: 'native-1-2-0001' });
    await h.page.evaluate(() => (window as any).__orvaneHarness.uploadPending());
    expect(posts().map((p) => JSON.parse(p.body).operation)).toEqual(['first', 'first', 'second']);
    expect(JSON.parse(posts()[2].body).traceId).toBe('native-1-2-0001');
    expect(h.desktop.callsOf('diagnostics_ack').map((c) => c.args)).toEqual([{ count: 2 }]);
    expect(h.desktop.pendingQueue).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StubShell, removeShell } from '../test/stub_shell';
import { provideAccountAndDevice } from '../platform/account_device';
import { uploadPendingDiagnostics } from './pending_upload';
import { recordPageDiagnostic, reportUiFailure } from './record';

const BASE = 'https://platform.test';

function signIn() {
  provideAccountAndDevice({
    currentAccount: () => ({ accountId: 'acc', email: 'a@b.test', accessToken: 'tok', expiresAt: Date.now() + 60_000 }),
    currentDeviceId: () => 'device-1',
    registerDevice: async () => {},
  });
}

/** A fetch that answers the statuses in order (the last repeats) and keeps the bodies. */
function platform(statuses: number[]) {
  const bodies: Record<string, string>[] = [];
  const fetchMock = vi.fn(async (_url: string, init?: RequestInit) => {
    bodies.push(JSON.parse(String(init?.body)));
    const status = statuses[Math.min(bodies.length - 1, statuses.length - 1)];
    return new Response(status === 500 ? 'x'.repeat(3000) : '{}', { status, statusText: status === 500 ? 'Internal Server Error' : 'OK' });
  });
  vi.stubGlobal('fetch', fetchMock);
  return { bodies, fetchMock };
}

describe('uploading diagnostics', () => {
  let shell: StubShell;
  let queue: Record<string, unknown>[];
  beforeEach(() => {
    queue = Array.from({ length: 70 }, (_, i) => ({ operation: `op-${i}`, errorMessage: `m${i}`, traceId: `native-${i}` }));
    shell = new StubShell().install();
    shell.answer('diagnostics_pending', () => queue.slice(0, 64));
    shell.answer('diagnostics_ack', (args) => {
      queue.splice(0, Number(args?.count));
      return null;
    });
    signIn();
  });
  afterEach(() => {
    removeShell();
    provideAccountAndDevice(null);
    vi.unstubAllGlobals();
  });

  it('sends at most 64 queued records in order and acknowledges the count sent', async () => {
    const { bodies, fetchMock } = platform([200]);
    await uploadPendingDiagnostics(BASE);
    expect(bodies.map((b) => b.operation)).toEqual(Array.from({ length: 64 }, (_, i) => `op-${i}`));
    expect(fetchMock.mock.calls[0][0]).toBe(`${BASE}/v1/diagnostics/events`);
    expect(new Headers(fetchMock.mock.calls[0][1]?.headers).get('Authorization')).toBe('Bearer tok');
    expect(shell.callsOf('diagnostics_ack').map((c) => c.args)).toEqual([{ count: 64 }]);
    expect(queue).toHaveLength(6);
  });

  it('stops at a failed record, acknowledges those before it and logs the failure', async () => {
    platform([200, 200, 500]);
    await uploadPendingDiagnostics(BASE);
    expect(shell.callsOf('diagnostics_ack').map((c) => c.args)).toEqual([{ count: 2 }]);
    expect(queue[0].operation).toBe('op-2');
    const failures = shell.callsOf('record_client_diagnostic');
    expect(failures).toHaveLength(1);
    const event = failures[0].args?.event as Record<string, string>;
    expect(event).toMatchObject({
      operation: 'diagnostic-upload',
      errorClass: 'diagnostic_upload_failed',
      errorStage: 'platform-api',
      errorMessage: '诊断信息上传失败（HTTP 500 Internal Server Error）',
    });
    expect(event.detail).toBe(`${BASE}\n${'x'.repeat(2000)}`);
    expect(shell.callsOf('queue_client_diagnostic')).toHaveLength(0);
  });

  it('runs one upload at a time', async () => {
    platform([200]);
    const first = uploadPendingDiagnostics(BASE);
    expect(uploadPendingDiagnostics(BASE)).toBe(first);
    await first;
    expect(shell.callsOf('diagnostics_pending')).toHaveLength(1);
  });

  it('does nothing while signed out or without a base URL', async () => {
    const { fetchMock } = platform([200]);
    await uploadPendingDiagnostics('  ');
    provideAccountAndDevice(null);
    await uploadPendingDiagnostics(BASE);
    expect(shell.calls).toHaveLength(0);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('signed out, a new record goes to the log and the queue only', async () => {
    provideAccountAndDevice(null);
    const { fetchMock } = platform([200]);
    await reportUiFailure('session-stop', new Error('停止失败'), { errorStage: 'stop', sessionId: 's1' });
    expect(shell.calls.map((c) => c.command)).toEqual(['record_client_diagnostic', 'queue_client_diagnostic']);
    expect(shell.calls[1].args?.event).toEqual({
      operation: 'session-stop',
      errorClass: 'ui_operation_failed',
      errorStage: 'stop',
      errorMessage: '停止失败',
      detail: '停止失败',
      sessionId: 's1',
      deviceId: 'desktop-uninitialized',
    });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('a failed direct upload queues the record and logs the failure', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    }));
    await recordPageDiagnostic(BASE, { operation: '', errorMessage: '' });
    expect(shell.calls.map((c) => c.command)).toEqual(['record_client_diagnostic', 'queue_client_diagnostic', 'record_client_diagnostic']);
    expect(shell.calls[1].args?.event).toMatchObject({ operation: 'unknown', errorMessage: '未知错误', deviceId: 'device-1' });
    expect(shell.calls[2].args?.event).toMatchObject({ errorMessage: '诊断信息上传失败：Failed to fetch', detail: BASE });
  });

  it('a successful direct upload goes on with the queue', async () => {
    platform([200]);
    await recordPageDiagnostic(BASE, { operation: 'account-read', errorMessage: 'x' });
    await vi.waitFor(() => expect(shell.callsOf('diagnostics_ack')).toHaveLength(1));
    expect(shell.callsOf('queue_client_diagnostic')).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StubShell, removeShell } from '../test/stub_shell';
import { fetchWithDiagnostics, readJsonWithDiagnostics } from './fetch';

const URL_WITH_QUERY = 'https://platform.test/v1/account?token=secret';

describe('platform requests with diagnostics', () => {
  let shell: StubShell;
  beforeEach(() => {
    shell = new StubShell().install();
  });
  afterEach(() => {
    removeShell();
    vi.unstubAllGlobals();
  });

  const recorded = async () => {
    await vi.waitFor(() => expect(shell.callsOf('record_client_diagnostic')).toHaveLength(1));
    return shell.callsOf('record_client_diagnostic')[0].args?.event;
  };

  it('a request that throws is recorded and rethrown', async () => {
    const failure = new TypeError('Failed to fetch');
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(failure)));
    await expect(fetchWithDiagnostics(URL_WITH_QUERY, undefined, 'account-read', 'https://platform.test')).rejects.toBe(failure);
    expect(await recorded()).toMatchObject({
      operation: 'account-read',
      errorClass: 'network_request_failed',
      errorStage: 'request',
      errorMessage: 'Failed to fetch',
      detail: 'https://platform.test/v1/account',
    });
  });

  it.each([
    { status: 404, statusText: 'Not Found', message: 'HTTP 404 Not Found' },
    { status: 503, statusText: '', message: 'HTTP 503' },
  ])('an answer $status is recorded and returned', async ({ status, statusText, message }) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status, statusText })));
    const response = await fetchWithDiagnostics(URL_WITH_QUERY, { method: 'GET' }, 'account-read', 'https://platform.test');
    expect(response.status).toBe(status);
    expect(await recorded()).toMatchObject({ errorClass: 'http_request_failed', errorStage: 'response', errorMessage: message });
  });

  it('a 2xx answer records nothing', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 201 })));
    await fetchWithDiagnostics(URL_WITH_QUERY, undefined, 'account-read');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.calls).toHaveLength(0);
  });

  it('a body that is not JSON reads as {} and is recorded', async () => {
    const response = new Response('<html>', { status: 200 });
    await expect(readJsonWithDiagnostics(response, 'account-read', 'https://platform.test')).resolves.toEqual({});
    expect(await recorded()).toMatchObject({ errorClass: 'response_decode_failed', errorStage: 'response' });
  });
});

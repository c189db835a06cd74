import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '../test/render';
import { removeShell, StubShell } from '../test/stub_shell';

describe('the update gate', () => {
  let shell: StubShell;
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
    vi.useFakeTimers();
    shell = new StubShell().install();
    shell.platformApiUrl = 'https://platform.test';
    shell.answer('desktop_update_info', () => ({ version: '0.2.152', platform: 'linux-x64' }));
    // A service that never answers.
    vi.stubGlobal('fetch', (_url: string, init: RequestInit = {}) =>
      new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal!.reason))),
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    removeShell();
  });

  it('a policy request timing out after 8 s without a cache leaves the application and records three failures in order', async () => {
    const { UpdateGate } = await import('./UpdateGate');
    const view = await render(
      <UpdateGate>
        <p id="app">app</p>
      </UpdateGate>,
    );
    await act(() => vi.advanceTimersByTimeAsync(8_000));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const operations = shell.callsOf('record_client_diagnostic').map((c) => (c.args?.event as { operation: string }).operation);
    expect(operations).toEqual(['desktop-update-policy', 'desktop-update-policy-fetch', 'desktop-update-policy']);
    expect(view.container.querySelector('#app')).not.toBeNull();
    expect(view.container.querySelector('.desktop-update-screen')).toBeNull();
    await view.unmount();
  });
});

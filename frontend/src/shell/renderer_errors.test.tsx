import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { render } from '../test/render';
import { ErrorBoundary } from './ErrorBoundary';
import { installWindowErrorReporting, reportRendererError } from './renderer_errors';

describe('uncaught page errors', () => {
  let shell: StubShell;
  beforeEach(() => {
    shell = new StubShell().install();
    vi.useFakeTimers({ toFake: ['Date'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    removeShell();
  });

  const records = () => shell.callsOf('record_client_diagnostic').map((call) => call.args?.event as Record<string, unknown>);

  it('records an equal window error twice within 2 s once, and again after 2 s or from another source', async () => {
    installWindowErrorReporting();
    const fire = () =>
      window.dispatchEvent(new ErrorEvent('error', { error: new TypeError('x is undefined'), filename: 'orvane://app/assets/index.js', lineno: 12 }));
    fire();
    vi.setSystemTime(Date.now() + 1999);
    fire();
    reportRendererError(new TypeError('x is undefined'), 'unhandled-rejection');
    vi.setSystemTime(Date.now() + 1);
    reportRendererError(new TypeError('x is undefined'), 'unhandled-rejection');
    vi.setSystemTime(Date.now() + 2000);
    fire();
    await vi.waitFor(() => expect(records()).toHaveLength(3));
    expect(records()[0]).toMatchObject({
      operation: 'renderer',
      errorClass: 'renderer_error',
      errorStage: 'window',
      errorMessage: 'x is undefined',
      detail: 'orvane://app/assets/index.js:12:0',
    });
    expect(records().map((record) => record.errorStage)).toEqual(['window', 'unhandled-rejection', 'window']);
  });

  it.each([
    [{ code: 7 }, '未知错误', 'object'],
    [new Error(''), '未知错误', 'empty'],
    ['plain text', 'plain text', 'text'],
  ])('the reason %j is recorded as %s', async (reason, message, source) => {
    reportRendererError(reason, source);
    await vi.waitFor(() => expect(records()).toHaveLength(1));
    expect(records()[0].errorMessage).toBe(message);
  });

  it('a view that throws leaves the boundary screen and one record', async () => {
    function Broken(): never {
      throw new Error('view failed');
    }
    const page = await render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    const screen = page.container.querySelector('.bootstrap-error');
    expect(screen?.getAttribute('role')).toBe('alert');
    expect(screen?.querySelector('strong')?.textContent).toBe('页面暂时无法显示');
    expect(screen?.textContent).toContain('请刷新后重试；如果问题持续存在，可提交诊断日志。');
    await vi.waitFor(() => expect(records()).toHaveLength(1));
    expect(records()[0]).toMatchObject({ errorStage: 'react-render', errorMessage: 'view failed', detail: expect.stringContaining('Broken') });
    await page.unmount();
  });
});

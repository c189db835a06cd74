import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonLabelled, click, render, type Rendered } from '../test/render';
import { removeShell, StubShell } from '../test/stub_shell';
import { InstallDialog } from './InstallDialog';

describe('the install dialog', () => {
  let shell: StubShell;
  let dialog: Rendered | undefined;
  beforeEach(() => {
    shell = new StubShell().install();
    shell.platformApiUrl = 'https://platform.test';
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 404 })));
  });
  afterEach(async () => {
    await dialog?.unmount();
    dialog = undefined;
    removeShell();
    vi.unstubAllGlobals();
  });

  const open = async (props: Partial<Parameters<typeof InstallDialog>[0]> = {}) => {
    dialog = await render(
      <InstallDialog agentId="codex" name="Codex CLI" busy={false} stopping={false} onConfirm={async () => {}} onClose={() => {}} {...props} />,
    );
    return dialog.container;
  };
  const heading = (root: HTMLElement) => root.querySelector('.install-check h3')?.textContent;

  it('lists the first four of six conflicts and names the components the install prepares', async () => {
    shell.answer('agent_preflight', () => ({
      installed: false,
      diskCompatible: true,
      availableSpaceBytes: 536870912,
      requiredTools: [
        { id: 'python', label: 'Python', tool: { found: true, compatible: false } },
        { id: 'uv', label: 'uv', tool: { found: false } },
      ],
      environment: { conflicts: Array.from({ length: 6 }, (_, index) => ({ code: `c${index}`, severity: 'warning', message: `冲突 ${index + 1}` })) },
    }));
    const root = await open();
    await vi.waitFor(() => expect(heading(root)).toBe('已发现需要注意的情况'));
    expect(Array.from(root.querySelectorAll('.install-conflict-list li')).map((item) => item.textContent)).toEqual(['冲突 1', '冲突 2', '冲突 3', '冲突 4']);
    expect(root.querySelector('.install-detail')?.textContent).toBe('尚未安装 · Python 无法运行 · uv 未找到 · 可用空间 512 MB · 预计需要 未知');
    expect(root.querySelector('.install-components')?.textContent).toBe('运行所需组件安装流程会按该 Agent 的官方方式准备 Python、uv。');
    expect(buttonLabelled(root, '继续安装')?.disabled).toBe(false);
    expect(shell.callsOf('agent_preflight')[0].args).toEqual({ agent: 'codex', platformApiUrl: 'https://platform.test' });
  });

  it('a preflight failing without a text blocks the install with the fallback text', async () => {
    shell.reject('agent_preflight', '');
    const onConfirm = vi.fn(async () => {});
    const root = await open({ onConfirm });
    await vi.waitFor(() => expect(heading(root)).toBe('安装预检失败'));
    expect(root.querySelector('.form-error')?.textContent).toBe('无法完成安装预检，请重试');
    expect(buttonLabelled(root, '继续安装')?.disabled).toBe(true);
    const event = shell.callsOf('record_client_diagnostic').map((call) => call.args?.event as Record<string, unknown>).find((e) => e.operation === 'agent-preflight');
    expect(event).toMatchObject({ agentId: 'codex', errorClass: 'preflight_failed', errorStage: 'environment', errorMessage: '无法完成安装预检' });
  });

  it('while the task runs it shows the progress track and offers the stop', async () => {
    shell.answer('agent_preflight', () => ({ installed: false, environment: {} }));
    const onStop = vi.fn();
    const root = await open({ busy: true, onStop });
    await vi.waitFor(() => expect(heading(root)).toBe('正在运行安装流程'));
    expect(root.querySelector('[role="progressbar"]')?.getAttribute('aria-label')).toBe('安装进行中');
    expect(buttonLabelled(root, '关闭')?.disabled).toBe(true);
    await click(buttonLabelled(root, '停止安装'));
    expect(onStop).toHaveBeenCalledTimes(1);
  });
});

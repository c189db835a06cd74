import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonLabelled, click, render, type Rendered } from '../test/render';
import { removeShell, StubShell } from '../test/stub_shell';

describe('the workbench signed out', () => {
  let shell: StubShell;
  let view: Rendered | undefined;
  let stop: () => void = () => {};

  beforeEach(() => {
    vi.resetModules();
    shell = new StubShell().install();
    shell.platformApiUrl = 'https://platform.test';
    shell.daemonState.set('agent_snapshots', {
      items: [
        { id: 'codex', status: 'installed', version: 'Codex 1.2.3 (build 5)' },
        { id: 'gemini', status: 'not-installed' },
      ],
    });
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 404 })));
  });
  afterEach(async () => {
    stop();
    await view?.unmount();
    view = undefined;
    removeShell();
    vi.unstubAllGlobals();
  });

  it('shows the built-in Agents with the stored states, and signing in as the only step', async () => {
    const { startWorkbenchServices } = await import('./services');
    const { WorkbenchView } = await import('./WorkbenchView');
    stop = startWorkbenchServices();
    const signIn = vi.fn();
    view = await render(<WorkbenchView account={null} requireAccount={async () => {}} openSessionRequest={() => {}} onSignIn={signIn} />);
    const root = view.container;
    await vi.waitFor(() => expect(root.querySelectorAll('.card')).toHaveLength(8));
    const section = (title: string) => root.querySelector(`section[aria-label="${title}"]`)!;
    expect(Array.from(section('已安装').querySelectorAll('h3')).map((node) => node.textContent)).toEqual(['Codex CLI']);
    expect(section('已安装').querySelector('.version-chip')?.textContent).toBe('v1.2.3');
    expect(Array.from(section('可安装').querySelectorAll('h3')).map((node) => node.textContent)).toEqual(['Gemini CLI']);
    // Detection needs the platform: the unknown states say so instead of spinning.
    expect(section('待检测').querySelectorAll('.card')).toHaveLength(6);
    expect(Array.from(section('待检测').querySelectorAll('.agent-issues li span')).map((node) => node.textContent)).toEqual(Array(6).fill('需要登录'));
    expect(section('待检测').querySelector('.spin')).toBeNull();

    await click(buttonLabelled(section('可安装'), '登录后安装')!);
    await click(buttonLabelled(section('已安装'), '登录后使用')!);
    expect(signIn).toHaveBeenCalledTimes(2);
    expect(buttonLabelled(section('已安装'), '打开')).toBeUndefined();
    expect(buttonLabelled(section('已安装'), '新建会话')).toBeUndefined();
    await click(buttonLabelled(section('已安装'), '更多操作'));
    expect(section('已安装').querySelector('[role="menu"]')?.children).toHaveLength(0);
    await act(async () => {});
    expect(shell.callsOf('agent_action')).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StubShell, removeShell } from '../test/stub_shell';
import { commandFailureEvent } from '../diagnostics/command_failure';

// A fresh module graph per test, so the page-wide throttle starts empty.
async function loadInvoke() {
  vi.resetModules();
  return import('./invoke');
}

describe('invokeCommand', () => {
  let shell: StubShell;
  beforeEach(() => {
    shell = new StubShell().install();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => {
    removeShell();
    vi.useRealTimers();
  });

  it('resolves with the command value and records nothing', async () => {
    const { invokeCommand } = await loadInvoke();
    shell.answer('agent_task_list', () => [{ taskId: 't' }]);
    await expect(invokeCommand('agent_task_list')).resolves.toEqual([{ taskId: 't' }]);
    expect(shell.callsOf('record_client_diagnostic')).toHaveLength(0);
  });

  it('rejects with the unchanged text and records it once per 2 s', async () => {
    const { invokeCommand } = await loadInvoke();
    shell.reject('agent_task_list', '后台任务服务未能就绪');
    for (let i = 0; i < 3; i += 1) {
      await expect(invokeCommand('agent_task_list')).rejects.toBe('后台任务服务未能就绪');
      vi.setSystemTime(1_000_000 + (i + 1) * 600);
    }
    await vi.waitFor(() => expect(shell.callsOf('record_client_diagnostic')).toHaveLength(1));
    expect(shell.callsOf('record_client_diagnostic')[0].args?.event).toMatchObject({
      operation: 'shell:agent_task_list',
      errorClass: 'shell_invoke_failed',
      errorStage: 'shell-invoke',
      errorMessage: '后台任务服务未能就绪',
      deviceId: 'desktop-uninitialized',
    });
    // Signed out: the record waits in the desktop's queue.
    expect(shell.callsOf('queue_client_diagnostic')).toHaveLength(1);
  });

  it('never reports a failure of the diagnostics command itself', async () => {
    const { invokeCommand } = await loadInvoke();
    shell.reject('record_client_diagnostic', '无法写入诊断日志：disk full');
    await expect(invokeCommand('record_client_diagnostic', { event: {} })).rejects.toBe('无法写入诊断日志：disk full');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.calls.map((call) => call.command)).toEqual(['record_client_diagnostic']);
  });

  it.each([
    ['execute_api_config_script', '执行 Agent API 配置脚本需要 Orvane Desktop'],
    ['local_runtime_versions', '本机版本信息仅在 Orvane Desktop 中可用'],
    ['force_restart_task_daemon', '本机服务重启仅在 Orvane Desktop 中可用'],
    ['set_auto_start_enabled', '登录启动设置仅在 Orvane Desktop 中可用'],
    ['routing_command', '本地路由配置需要 Orvane Desktop'],
    ['agent_task_list', '此功能需要 Orvane Desktop'],
  ])('outside the desktop %s throws an Error before any call', async (command, text) => {
    const { invokeCommand } = await loadInvoke();
    removeShell();
    const failure = invokeCommand(command, {});
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toThrow(text);
    expect(shell.calls).toHaveLength(0);
  });
});

describe('commandFailureEvent', () => {
  it.each([
    { name: 'agent_action takes its nested request', args: { request: { agent: 'claude-code', action: 'start' } }, agentId: 'claude-code', sessionId: undefined, detail: 'agent=claude-code' },
    { name: 'request members win over outer ones', args: { agent: 'outer', request: { agent: 'inner' } }, agentId: 'inner', sessionId: undefined, detail: 'agent=inner' },
    { name: 'agent and agentId both named', args: { agent: 'a', agentId: 'b' }, agentId: 'a', sessionId: undefined, detail: 'agent=a; agentId=b' },
    { name: 'session and task', args: { sessionId: 's1', taskId: 't1' }, agentId: undefined, sessionId: 's1', detail: 'sessionId=s1; taskId=t1' },
    { name: 'non-text members ignored', args: { agent: 7, sessionId: null }, agentId: undefined, sessionId: undefined, detail: undefined },
    { name: 'a text argument is appended', args: 'raw', agentId: undefined, sessionId: undefined, detail: 'raw' },
    { name: 'no arguments', args: undefined, agentId: undefined, sessionId: undefined, detail: undefined },
  ])('$name', ({ args, agentId, sessionId, detail }) => {
    const event = commandFailureEvent('agent_action', 'failed', args);
    expect(event).toMatchObject({ operation: 'shell:agent_action', errorMessage: 'failed' });
    expect([event.agentId, event.sessionId, event.detail]).toEqual([agentId, sessionId, detail]);
  });
});

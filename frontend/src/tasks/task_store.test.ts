import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { Observable } from '../ui/observable';
import type { TaskRecord } from './task_record';

type StoreModule = typeof import('./task_store');

function running(taskId: string, change: Partial<TaskRecord> = {}): TaskRecord {
  return {
    taskId,
    agentId: 'codex',
    operation: 'install',
    status: 'running',
    phase: 'installing',
    progress: 10,
    message: '',
    createdAt: '2024-05-01T09:00:00Z',
    updatedAt: '2024-05-01T09:00:00Z',
    ...change,
  };
}

describe('the background task list', () => {
  let shell: StubShell;
  let module: StoreModule;
  let notice: Observable<string>;
  let refreshCatalog: Mock<() => Promise<void>>;
  let store: InstanceType<StoreModule['TaskStore']>;
  let stop: () => void;

  beforeEach(async () => {
    vi.useFakeTimers();
    vi.resetModules();
    shell = new StubShell().install();
    shell.platformApiUrl = 'https://platform.test';
    shell.answer('agent_task_list', () => []);
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 404 })));
    module = await import('./task_store');
    notice = new Observable('');
    refreshCatalog = vi.fn(async () => {});
    store = new module.TaskStore({ notice, refreshCatalog });
    stop = store.start();
  });
  afterEach(() => {
    stop();
    removeShell();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const reported = (operation: string) =>
    shell.callsOf('record_client_diagnostic').map((call) => call.args?.event as Record<string, unknown>).filter((event) => event.operation === operation);
  const statusReads = () => shell.callsOf('agent_task_status').length;

  it('backs off after failed reads, warns on the third, reports the first and every twelfth, and settles a failed task', async () => {
    let failures = 24;
    shell.answer('agent_task_status', () => {
      if (failures-- > 0) throw '后台任务服务未能就绪';
      return { done: true, ok: false, phase: 'failed', message: '安装失败', snapshot: { id: 'codex', status: 'error', detail: 'npm 不可用' } };
    });
    store.add(running('task-1'));

    await vi.advanceTimersByTimeAsync(1000);
    expect(statusReads()).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(statusReads()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusReads()).toBe(2);
    expect(notice.get()).toBe('');
    await vi.advanceTimersByTimeAsync(4000);
    expect(statusReads()).toBe(3);
    expect(notice.get()).toBe(module.STATUS_RETRY_NOTICE);
    await vi.advanceTimersByTimeAsync(5000);
    expect(statusReads()).toBe(4);

    await vi.advanceTimersByTimeAsync(200_000);
    expect(statusReads()).toBe(25);
    expect(reported('task-status-poll')).toHaveLength(3);
    expect(notice.get()).toBe('');
    expect(store.tasks.get()['task-1']).toMatchObject({ status: 'failed', phase: 'failed', message: '安装失败' });
    expect(reported('agent-task-failed')).toEqual([
      expect.objectContaining({
        agentId: 'codex',
        errorStage: 'failed',
        errorMessage: '安装失败：npm 不可用',
        detail: 'taskId=task-1; operation=install; npm 不可用',
      }),
    ]);
    expect(refreshCatalog).toHaveBeenCalledTimes(1);
  });

  it('a cancelled task is not reported, a reboot waits, and an ended task is polled no more', async () => {
    shell.answer('agent_task_status', (args) =>
      args?.taskId === 'task-a' ? { done: true, ok: false, phase: 'cancelled' } : { done: true, ok: false, requiresReboot: true, phase: 'registering' },
    );
    store.add(running('task-a'));
    store.add(running('task-b', { agentId: 'chatgpt' }));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(store.tasks.get()['task-a'].status).toBe('cancelled');
    expect(store.tasks.get()['task-b'].status).toBe('needs-reboot');
    expect(reported('agent-task-failed')).toHaveLength(0);
    expect(statusReads()).toBe(2);
    expect(store.activeCount()).toBe(0);
  });

  it('at start takes the daemon list and follows its running tasks; a failed load is tried again after 5 s', async () => {
    stop();
    store = new module.TaskStore({ notice, refreshCatalog });
    store.upsert(running('kept', { updatedAt: '2024-05-01T10:00:00Z' }));
    store.upsert(running('replaced', { updatedAt: '2024-05-01T10:00:00Z' }));
    store.upsert(running('ended-here', { status: 'completed' }));
    let attempts = 0;
    shell.answer('agent_task_list', () => {
      attempts += 1;
      if (attempts === 1) throw '后台任务服务未能就绪';
      return [
        running('kept', { updatedAt: '2024-05-01T09:59:59Z', message: 'older' }),
        running('replaced', { status: 'completed', updatedAt: '2024-05-01T09:00:00Z' }),
        running('ended-here', { status: 'running' }),
        running('new-running', { agentId: 'gemini' }),
        { agentId: 'no id' },
      ];
    });
    shell.answer('agent_task_status', () => ({ done: false, phase: 'installing' }));
    stop = store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(reported('task-list-load')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    const tasks = store.tasks.get();
    expect(Object.keys(tasks).sort()).toEqual(['ended-here', 'kept', 'new-running', 'replaced']);
    expect(tasks.kept.message).toBe('');
    expect(tasks.replaced.status).toBe('completed');
    expect(tasks['ended-here'].status).toBe('completed');
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.callsOf('agent_task_status').map((call) => call.args?.taskId).sort()).toEqual(['ended-here', 'kept', 'new-running']);
  });

  it('a stop that cannot be confirmed leaves the task stoppable again', async () => {
    shell.reject('agent_task_cancel', '后台任务请求失败');
    shell.reject('agent_task_status', '后台任务服务未能就绪');
    store.upsert(running('task-1'));
    await store.stop('task-1');
    expect(notice.get()).toBe('停止任务失败');
    expect(store.tasks.get()['task-1']).toMatchObject({
      status: 'cancelling',
      cancelRetryReady: true,
      message: '暂时无法确认停止结果，正在重新查询，可重试停止',
    });
    expect(reported('task-cancel')).toHaveLength(1);
    expect(reported('task-cancel-status-reconcile')).toHaveLength(1);

    shell.answer('agent_task_cancel', () => ({ done: true, ok: false, phase: 'cancelled', message: '已停止' }));
    await store.stop('task-1');
    expect(store.tasks.get()['task-1']).toMatchObject({ status: 'cancelled', cancelRetryReady: false, message: '已停止' });
    expect(refreshCatalog).toHaveBeenCalledTimes(1);
  });

  it('reconciles every 15 s while a task runs, settling the tasks the daemon ended', async () => {
    shell.answer('agent_task_status', () => {
      throw '后台任务服务未能就绪';
    });
    store.add(running('task-1'));
    shell.answer('agent_task_list', () => [running('task-1', { status: 'completed', phase: 'completed', progress: 100 })]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(store.tasks.get()['task-1']).toMatchObject({ status: 'completed', progress: 100, cancelRetryReady: false });
    expect(refreshCatalog).toHaveBeenCalledTimes(1);
    const reads = statusReads();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(statusReads()).toBe(reads);
    expect(shell.callsOf('agent_task_list')).toHaveLength(2);
  });
});

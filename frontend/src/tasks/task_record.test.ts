import { describe, expect, it } from 'vitest';
import { elapsedText, mergeTaskReply, stripStatusText, tasksNewestFirst, type AgentTaskReply, type TaskRecord } from './task_record';

const NOW = new Date('2024-05-01T10:00:00.000Z');

function task(change: Partial<TaskRecord> = {}): TaskRecord {
  return {
    taskId: 'task-1',
    agentId: 'codex',
    operation: 'install',
    status: 'running',
    phase: 'installing',
    progress: 30,
    message: '正在安装',
    createdAt: '2024-05-01T09:00:00Z',
    updatedAt: '2024-05-01T09:30:00Z',
    ...change,
  };
}

describe('mergeTaskReply', () => {
  it.each<{ name: string; record?: Partial<TaskRecord>; reply: AgentTaskReply; stop?: boolean; expected: Partial<TaskRecord> }>([
    { name: 'done and ok completes', reply: { done: true, ok: true, progress: 100 }, expected: { status: 'completed', phase: 'completed', progress: 100, cancelRetryReady: false } },
    { name: 'done, not ok, phase failed fails', reply: { done: true, ok: false, phase: 'failed', message: '安装失败' }, expected: { status: 'failed', phase: 'failed', message: '安装失败' } },
    { name: 'done with phase cancelled', reply: { done: true, ok: false, phase: 'cancelled' }, expected: { status: 'cancelled', phase: 'cancelled' } },
    { name: 'done with phase interrupted', reply: { done: true, phase: 'interrupted' }, expected: { status: 'interrupted' } },
    { name: 'a reboot wins over not ok', reply: { done: true, ok: false, requiresReboot: true }, expected: { status: 'needs-reboot', phase: 'needs-reboot', requiresReboot: true } },
    { name: 'done without a known phase while cancelling is cancelled', record: { status: 'cancelling' }, reply: { done: true, phase: 'verifying' }, expected: { status: 'cancelled', phase: 'verifying' } },
    { name: 'done without a known phase while running fails', reply: { done: true }, expected: { status: 'failed', phase: 'failed' } },
    { name: 'not done with phase cancelling starts cancelling', reply: { done: false, phase: 'cancelling' }, expected: { status: 'cancelling', phase: 'cancelling' } },
    { name: 'not done keeps status and takes progress', reply: { phase: 'verifying', progress: 80 }, expected: { status: 'running', phase: 'verifying', progress: 80, message: '正在安装' } },
    { name: 'an empty message keeps the old one', reply: { message: '', progress: 40 }, expected: { message: '正在安装', progress: 40 } },
    { name: 'a stop reply that is not done may be retried', record: { status: 'cancelling' }, reply: { phase: 'cancelling' }, stop: true, expected: { status: 'cancelling', cancelRetryReady: true } },
  ])('$name', ({ record, reply, stop, expected }) => {
    const merged = mergeTaskReply(task(record), reply, stop ?? false, NOW);
    expect(merged).toMatchObject({ ...expected, updatedAt: NOW.toISOString(), createdAt: '2024-05-01T09:00:00Z' });
  });

  it('leaves the record itself when nothing changed, and ended records alone', () => {
    const running = task();
    expect(mergeTaskReply(running, { phase: 'installing', progress: 30, message: '正在安装' }, false, NOW)).toBe(running);
    const ended = task({ status: 'completed' });
    expect(mergeTaskReply(ended, { done: true, ok: false, phase: 'failed' }, false, NOW)).toBe(ended);
  });
});

describe('task texts and order', () => {
  it.each([
    [{ status: 'needs-reboot' }, '请重启电脑后继续安装'],
    [{ status: 'cancelling' }, '正在停止…'],
    [{ phase: 'preparing' }, '正在准备'],
    [{ phase: 'downloading' }, '正在下载'],
    [{ phase: 'verifying' }, '正在验证安装结果'],
    [{ phase: 'network', operation: 'uninstall' }, '正在卸载'],
    [{ phase: '', operation: 'upgrade' }, '正在升级'],
  ])('strip status of %o is %s', (change, text) => {
    expect(stripStatusText(task(change))).toBe(text);
  });

  it('elapsed time is mm:ss with minutes growing past 99, and zero when unreadable', () => {
    const start = '2024-05-01T09:00:00Z';
    expect(elapsedText(start, Date.parse(start) + 65_000)).toBe('01:05');
    expect(elapsedText(start, Date.parse(start) + 6_000_000)).toBe('100:00');
    expect(elapsedText('soon', Date.parse(start))).toBe('00:00');
  });

  it('the task center lists the newest fifty, ties by creation text then id, unreadable times last', () => {
    const sixty = Array.from({ length: 60 }, (_, index) =>
      task({ taskId: `task-${String(index).padStart(2, '0')}`, createdAt: new Date(Date.UTC(2024, 0, 1, 0, index)).toISOString() }),
    );
    const shown = tasksNewestFirst(sixty);
    expect(shown).toHaveLength(50);
    expect(shown[0].taskId).toBe('task-59');
    expect(shown[49].taskId).toBe('task-10');

    const ties = tasksNewestFirst([
      task({ taskId: 'a', createdAt: '2024-05-01T09:00:00Z' }),
      task({ taskId: 'b', createdAt: '2024-05-01T09:00:00.000Z' }),
      task({ taskId: 'c', createdAt: '2024-05-01T09:00:00Z' }),
      task({ taskId: 'd', createdAt: 'unknown' }),
    ]);
    expect(ties.map((entry) => entry.taskId)).toEqual(['c', 'a', 'b', 'd']);
  });
});

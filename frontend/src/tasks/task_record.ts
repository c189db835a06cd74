import { isRecord } from '../diagnostics/text';

// The daemon's install, upgrade and uninstall tasks as the page keeps them,
// and the pure rules that move a record forward from a status reply.

export type TaskStatus = 'running' | 'cancelling' | 'completed' | 'failed' | 'cancelled' | 'interrupted' | 'needs-reboot';

export interface TaskRecord {
  taskId: string;
  agentId: string;
  operation: string;
  status: string;
  phase: string;
  progress: number;
  message: string;
  createdAt: string;
  updatedAt: string;
  requiresReboot?: boolean;
  /** A stop request was not confirmed and may be sent again. */
  cancelRetryReady?: boolean;
  [member: string]: unknown;
}

export interface AgentSnapshot {
  id: string;
  status: string;
  version?: string;
  path?: string;
  detail?: string;
  logPath?: string;
  [member: string]: unknown;
}

/** `agent_action` and the task commands answer this. */
export interface AgentTaskReply {
  ok?: boolean;
  done?: boolean;
  message?: string;
  phase?: string;
  progress?: number;
  requiresReboot?: boolean;
  taskId?: string;
  snapshot?: AgentSnapshot;
  session?: Record<string, unknown>;
  launchUrl?: string;
}

export function isActiveStatus(status: string): boolean {
  return status === 'running' || status === 'cancelling';
}

export function isActiveTask(task: TaskRecord): boolean {
  return isActiveStatus(task.status);
}

/** The task record of a listed daemon task; null for anything without an id. */
export function readTaskRecord(value: unknown): TaskRecord | null {
  if (!isRecord(value) || typeof value.taskId !== 'string' || value.taskId === '') return null;
  const text = (member: unknown) => (typeof member === 'string' ? member : '');
  return {
    ...value,
    taskId: value.taskId,
    agentId: text(value.agentId),
    operation: text(value.operation),
    status: text(value.status),
    phase: text(value.phase),
    progress: typeof value.progress === 'number' ? value.progress : 0,
    message: text(value.message),
    createdAt: text(value.createdAt),
    updatedAt: text(value.updatedAt),
  };
}

const DONE_PHASES = new Set(['cancelled', 'interrupted', 'failed']);

function nextStatus(record: TaskRecord, reply: AgentTaskReply): string {
  if (reply.done) {
    if (reply.requiresReboot) return 'needs-reboot';
    if (reply.ok) return 'completed';
    if (reply.phase && DONE_PHASES.has(reply.phase)) return reply.phase;
    return record.status === 'cancelling' ? 'cancelled' : 'failed';
  }
  return reply.phase === 'cancelling' ? 'cancelling' : record.status;
}

/**
 * The record after a status reply; the same object when nothing changed.
 * Only active records move. `stopReply` marks the answer to a stop request.
 */
export function mergeTaskReply(record: TaskRecord, reply: AgentTaskReply, stopReply = false, now: Date = new Date()): TaskRecord {
  if (!isActiveTask(record)) return record;
  const status = nextStatus(record, reply);
  const next: TaskRecord = {
    ...record,
    status,
    phase: reply.phase || (reply.done ? status : record.phase),
    progress: typeof reply.progress === 'number' ? reply.progress : record.progress,
    message: reply.message ? reply.message : record.message,
    cancelRetryReady: reply.done ? false : stopReply ? true : record.cancelRetryReady,
  };
  if (typeof reply.requiresReboot === 'boolean') next.requiresReboot = reply.requiresReboot;
  const changed = (Object.keys(next) as (keyof TaskRecord)[]).some((key) => next[key] !== record[key]);
  return changed ? { ...next, updatedAt: now.toISOString() } : record;
}

export function operationWord(operation: string): string {
  if (operation === 'upgrade') return '升级';
  if (operation === 'uninstall') return '卸载';
  return '安装';
}

const PHASE_LABELS: Readonly<Record<string, string>> = {
  preparing: '准备中',
  network: '准备中',
  installing: '下载安装',
  uninstalling: '卸载程序',
  cleaning: '清理本地数据',
  verifying: '验证结果',
  cancelling: '停止中',
  completed: '已完成',
  cancelled: '已停止',
  interrupted: '已中断',
  failed: '失败',
};

export function phaseLabel(phase: string): string {
  return PHASE_LABELS[phase] ?? '处理中';
}

const STRIP_PHASES: Readonly<Record<string, string>> = {
  preparing: '正在准备',
  downloading: '正在下载',
  installing: '正在安装',
  upgrading: '正在升级',
  uninstalling: '正在卸载',
  verifying: '正在验证安装结果',
};

/** The status line of a workbench task strip. */
export function stripStatusText(task: TaskRecord): string {
  if (task.status === 'needs-reboot') return '请重启电脑后继续安装';
  if (task.status === 'cancelling') return '正在停止…';
  return STRIP_PHASES[task.phase] ?? `正在${operationWord(task.operation)}`;
}

/** Minutes and seconds since `since`, each at least two digits; zero when the time is unreadable. */
export function elapsedText(since: string, now: number = Date.now()): string {
  const start = Date.parse(since);
  const seconds = Number.isNaN(start) ? 0 : Math.max(0, Math.floor((now - start) / 1000));
  return `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}

/** The task center's order: newest first, at most `limit`. */
export function tasksNewestFirst(tasks: readonly TaskRecord[], limit = 50): TaskRecord[] {
  const keyed = tasks.map((task) => {
    const time = Date.parse(task.createdAt);
    return { task, time: Number.isNaN(time) ? 0 : time };
  });
  keyed.sort(
    (a, b) =>
      b.time - a.time ||
      (b.task.createdAt < a.task.createdAt ? -1 : b.task.createdAt > a.task.createdAt ? 1 : 0) ||
      (b.task.taskId < a.task.taskId ? -1 : b.task.taskId > a.task.taskId ? 1 : 0),
  );
  return keyed.slice(0, limit).map(({ task }) => task);
}

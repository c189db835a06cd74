import { invokeCommand } from '../bridge/invoke';
import { reportUiFailure } from '../diagnostics/record';
import { isRecord } from '../diagnostics/text';
import { requestOperationalRefresh } from '../platform/operational_settings';
import { Observable } from '../ui/observable';
import { isActiveTask, mergeTaskReply, readTaskRecord, type AgentTaskReply, type TaskRecord } from './task_record';

// The window's list of the daemon's install, upgrade and uninstall tasks: one
// status loop per running task, a reconcile with the daemon's list while
// something runs, and stopping and continuing tasks.

export const STATUS_RETRY_NOTICE = '任务状态暂时无法获取，正在自动重试；请勿重复安装';
const STOP_UNCONFIRMED_TEXT = '暂时无法确认停止结果，正在重新查询，可重试停止';
const RECONCILE_INTERVAL_MS = 15_000;
const LOAD_RETRY_MS = 5_000;

export type TaskMap = Readonly<Record<string, TaskRecord>>;

export interface TaskStoreNeeds {
  /** The workbench notice, which task failures also use. */
  notice: Observable<string>;
  /** A forced refresh of the Agent catalog and its detected states. */
  refreshCatalog: () => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Wait before the next status read: 1 s, then 2, 4 and at most 5 s after failures in a row. */
export function statusPollDelay(failures: number): number {
  return Math.min(1000 * 2 ** failures, 5000);
}

function taskList(value: unknown): TaskRecord[] {
  return Array.isArray(value) ? value.map(readTaskRecord).filter((task): task is TaskRecord => task !== null) : [];
}

function replyOf(value: unknown): AgentTaskReply {
  return isRecord(value) ? (value as AgentTaskReply) : {};
}

export class TaskStore {
  readonly tasks = new Observable<TaskMap>({});
  readonly centerOpen = new Observable(false);
  /** The task the center opens with its log shown (the cards' "查看日志"). */
  readonly shownTask = new Observable<string | null>(null);
  private readonly finished = new Set<string>();
  private readonly following = new Set<string>();
  // Raised when the page goes away: loops and answers of an earlier page stop.
  private life = 0;
  private mounted = false;
  private reconciling = false;

  constructor(private readonly needs: TaskStoreNeeds) {}

  /** Opens the task center on one task's log. */
  showTask(taskId: string): void {
    this.shownTask.set(taskId);
    this.centerOpen.set(true);
  }

  private alive(life: number): boolean {
    return this.mounted && this.life === life;
  }

  /** Starts the window's task work; answers the function that stops it. */
  start(): () => void {
    this.mounted = true;
    const life = ++this.life;
    let activeCount = -1;
    let timer: ReturnType<typeof setInterval> | undefined;
    const reconcile = () => void this.reconcile(life);
    const schedule = () => {
      const count = this.activeCount();
      if (count === activeCount) return;
      activeCount = count;
      clearInterval(timer);
      window.removeEventListener('focus', reconcile);
      if (count === 0) return;
      timer = setInterval(reconcile, RECONCILE_INTERVAL_MS);
      window.addEventListener('focus', reconcile);
    };
    const unsubscribe = this.tasks.subscribe(schedule);
    schedule();
    void this.loadAtStart(life);
    return () => {
      this.mounted = false;
      this.life += 1;
      unsubscribe();
      clearInterval(timer);
      window.removeEventListener('focus', reconcile);
    };
  }

  activeCount(): number {
    return Object.values(this.tasks.get()).filter(isActiveTask).length;
  }

  /** The Agent's running or cancelling task, if any. */
  activeTaskOf(agentId: string): TaskRecord | undefined {
    return Object.values(this.tasks.get()).find((task) => task.agentId === agentId && isActiveTask(task));
  }

  /** Adds or replaces a record; a replacement keeps the earlier creation time. */
  upsert(record: TaskRecord): void {
    if (isActiveTask(record)) this.finished.delete(record.taskId);
    this.tasks.update((tasks) => {
      const earlier = tasks[record.taskId];
      const next = earlier?.createdAt ? { ...record, createdAt: earlier.createdAt } : record;
      return { ...tasks, [record.taskId]: next };
    });
  }

  /** Adds a new task and follows it until it ends. */
  add(record: TaskRecord): void {
    this.upsert(record);
    this.follow(record.taskId);
  }

  /** Starts the task's status loop unless one runs. */
  follow(taskId: string, fallback?: TaskRecord): void {
    if (!this.mounted || this.following.has(taskId)) return;
    void this.pollUntilDone(taskId, this.life, fallback);
  }

  private applyReply(taskId: string, reply: AgentTaskReply, fallback: TaskRecord | undefined, stopReply: boolean): void {
    if (!this.mounted) return;
    if (reply.done) this.finished.add(taskId);
    if (this.needs.notice.get() === STATUS_RETRY_NOTICE) this.needs.notice.set('');
    const current = this.tasks.get()[taskId] ?? fallback;
    if (!current) return;
    const merged = mergeTaskReply(current, reply, stopReply);
    if (merged !== this.tasks.get()[taskId]) this.tasks.update((tasks) => ({ ...tasks, [taskId]: merged }));
  }

  private async pollUntilDone(taskId: string, life: number, fallback?: TaskRecord): Promise<void> {
    this.following.add(taskId);
    let failures = 0;
    try {
      while (this.alive(life) && !this.finished.has(taskId)) {
        await sleep(statusPollDelay(failures));
        if (!this.alive(life) || this.finished.has(taskId)) return;
        let reply: AgentTaskReply;
        try {
          reply = replyOf(await invokeCommand('agent_task_status', { taskId }));
        } catch (error) {
          failures += 1;
          if (failures === 1 || failures % 12 === 0) {
            void reportUiFailure('task-status-poll', error, { errorStage: 'tasks' });
          }
          if (failures === 3) this.needs.notice.set(STATUS_RETRY_NOTICE);
          continue;
        }
        if (!this.alive(life)) return;
        failures = 0;
        const before = this.tasks.get()[taskId] ?? fallback;
        this.applyReply(taskId, reply, fallback, false);
        if (reply.done && !reply.ok && !reply.requiresReboot && reply.phase !== 'cancelled') {
          this.reportFailedTask(taskId, before, reply);
        }
        if (reply.done) {
          if (this.alive(life)) await this.afterTask();
          return;
        }
      }
    } finally {
      this.following.delete(taskId);
    }
  }

  private reportFailedTask(taskId: string, task: TaskRecord | undefined, reply: AgentTaskReply): void {
    const operation = task?.operation ?? '';
    const detail = reply.snapshot?.detail ?? '';
    const message = [reply.message || `${operation} task failed`, detail].filter((part) => part !== '').join('：');
    void reportUiFailure('agent-task-failed', new Error(message), {
      errorStage: reply.phase || operation,
      agentId: task?.agentId ?? '',
      detail: [`taskId=${taskId}`, `operation=${operation}`, detail].filter((part) => part !== '').join('; '),
    });
  }

  /** After a task ended: the operational settings and the Agents' states may have changed. */
  async afterTask(): Promise<void> {
    requestOperationalRefresh();
    try {
      await this.needs.refreshCatalog();
    } catch (error) {
      void reportUiFailure('task-inventory-refresh', error, { errorStage: 'tasks' });
    }
    requestOperationalRefresh();
  }

  private async loadAtStart(life: number): Promise<void> {
    while (this.alive(life)) {
      let listed: TaskRecord[];
      try {
        listed = taskList(await invokeCommand('agent_task_list'));
      } catch (error) {
        void reportUiFailure('task-list-load', error, { errorStage: 'tasks' });
        await sleep(LOAD_RETRY_MS);
        continue;
      }
      if (!this.alive(life)) return;
      for (const task of listed) {
        const known = this.tasks.get()[task.taskId];
        const newer = known && isActiveTask(known) && (!isActiveTask(task) || task.updatedAt >= known.updatedAt);
        if (!known || newer) this.upsert(task);
      }
      for (const task of listed) if (isActiveTask(task)) this.follow(task.taskId, task);
      return;
    }
  }

  private async reconcile(life: number): Promise<void> {
    if (this.reconciling || !this.alive(life)) return;
    this.reconciling = true;
    try {
      const listed = taskList(await invokeCommand('agent_task_list'));
      if (!this.alive(life)) return;
      let ended = false;
      for (const task of listed) {
        if (isActiveTask(task)) continue;
        if (!this.finished.has(task.taskId)) {
          this.finished.add(task.taskId);
          ended = true;
        }
        const known = this.tasks.get()[task.taskId];
        if (known && isActiveTask(known)) this.upsert({ ...task, cancelRetryReady: false });
      }
      for (const task of listed) if (isActiveTask(task)) this.follow(task.taskId, task);
      if (ended) await this.afterTask();
    } catch (error) {
      void reportUiFailure('task-list-reconcile', error, { errorStage: 'tasks' });
    } finally {
      this.reconciling = false;
    }
  }

  /** Asks the daemon to stop an active task; an unconfirmed stop may be sent again. */
  async stop(taskId: string): Promise<void> {
    const record = this.tasks.get()[taskId];
    if (!record || !isActiveTask(record)) return;
    this.upsert({ ...record, status: 'cancelling', cancelRetryReady: false, message: '正在停止任务…', updatedAt: new Date().toISOString() });
    const settle = async (reply: AgentTaskReply) => {
      this.applyReply(taskId, reply, record, true);
      if (reply.done) await this.afterTask();
      else this.follow(taskId);
    };
    try {
      await settle(replyOf(await invokeCommand('agent_task_cancel', { taskId })));
      return;
    } catch (error) {
      void reportUiFailure('task-cancel', error, { errorStage: 'tasks' });
      this.needs.notice.set(error instanceof Error ? error.message : '停止任务失败');
    }
    try {
      await settle(replyOf(await invokeCommand('agent_task_status', { taskId })));
    } catch (error) {
      void reportUiFailure('task-cancel-status-reconcile', error, { errorStage: 'tasks' });
      const current = this.tasks.get()[taskId];
      if (current?.status === 'cancelling') this.upsert({ ...current, cancelRetryReady: true, message: STOP_UNCONFIRMED_TEXT });
      this.follow(taskId);
    }
  }

  /** Continues an installation that waited for a restart of the computer. */
  async continueAfterRestart(taskId: string): Promise<void> {
    try {
      const reply = replyOf(await invokeCommand('agent_task_continue_chatgpt_install', { taskId }));
      if (!reply.ok || !reply.taskId) throw new Error(reply.message || '无法继续安装');
      const now = new Date().toISOString();
      const existing: TaskRecord = this.tasks.get()[reply.taskId] ?? {
        taskId: reply.taskId,
        agentId: 'chatgpt',
        operation: 'install',
        status: 'running',
        phase: '',
        progress: 0,
        message: '',
        createdAt: now,
        updatedAt: now,
      };
      this.add({
        ...existing,
        status: 'running',
        phase: reply.phase || 'installing',
        progress: typeof reply.progress === 'number' ? reply.progress : existing.progress,
        message: reply.message ?? existing.message,
        requiresReboot: false,
        updatedAt: now,
      });
    } catch (error) {
      this.needs.notice.set(error instanceof Error ? error.message : '无法继续安装 ChatGPT');
    }
  }
}

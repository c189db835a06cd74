import './tasks.css';
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { AlertCircle, CheckCircle2, ChevronDown, Loader2, X } from 'lucide-react';
import { invokeCommand } from '../bridge/invoke';
import { reportUiFailure } from '../diagnostics/record';
import { useFocusTrap } from '../ui/focus_trap';
import { useObservable } from '../ui/observable';
import { catalogStore, taskStore } from '../workbench/services';
import { isActiveStatus, isActiveTask, operationWord, phaseLabel, tasksNewestFirst, type TaskRecord } from './task_record';
import { formatTaskLog, shownTaskMessage } from './task_text';
import { failedTaskLogs, failureCauseText, isFailedTask, readFailedTaskLog } from './failure_cause';
import { filterLog, type LogLevelFilter } from './log_levels';

const LOG_INTERVAL_MS = 250;
const FOLLOW_DISTANCE_PX = 24;

interface LogState {
  text: string;
  error: string;
  reading: boolean;
}

const NO_LOG: LogState = { text: '', error: '', reading: false };

function localDateTime(text: string): string {
  const time = Date.parse(text);
  return Number.isNaN(time) ? '—' : new Date(time).toLocaleString('zh-CN', { hour12: false });
}

/** Reads the open task's log at once and, while it runs, every 250 ms; one read at a time. */
function useTaskLog(task: TaskRecord | undefined): LogState {
  const [logs, setLogs] = useState<Record<string, LogState>>({});
  const taskId = task?.taskId;
  const status = task?.status;
  useEffect(() => {
    if (!taskId) return;
    let current = true;
    let reading = false;
    const update = (change: Partial<LogState>) =>
      setLogs((all) => ({ ...all, [taskId]: { ...(all[taskId] ?? NO_LOG), ...change } }));
    const read = async () => {
      if (reading) return;
      reading = true;
      update({ reading: true });
      try {
        const log = await invokeCommand('agent_task_log', { taskId });
        if (current) update({ text: formatTaskLog(typeof log === 'string' ? log : ''), error: '' });
      } catch (error) {
        void reportUiFailure('task-log-read', error, { errorStage: 'task-log' });
        if (current) update({ error: error instanceof Error ? error.message : '任务日志读取失败' });
      } finally {
        reading = false;
        if (current) update({ reading: false });
      }
    };
    void read();
    const timer = status && isActiveStatus(status) ? setInterval(() => void read(), LOG_INTERVAL_MS) : undefined;
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [taskId, status]);
  return taskId ? (logs[taskId] ?? NO_LOG) : NO_LOG;
}

function StateIcon({ task }: { task: TaskRecord }) {
  if (isActiveTask(task)) return <Loader2 className="spin" size={16} aria-hidden="true" />;
  if (task.status === 'completed') return <CheckCircle2 className="task-ok" size={16} aria-hidden="true" />;
  return <AlertCircle className="task-alert" size={16} aria-hidden="true" />;
}

function LogPanel({ task }: { task: TaskRecord }) {
  const log = useTaskLog(task);
  const area = useRef<HTMLPreElement>(null);
  const follow = useRef(true);
  const active = isActiveTask(task);
  const [levelFilter, setLevelFilter] = useState<LogLevelFilter>('all');
  const [showDebug, setShowDebug] = useState(false);
  const shown = filterLog(log.text, levelFilter, showDebug);

  useEffect(() => {
    follow.current = true;
  }, [task.taskId]);
  useLayoutEffect(() => {
    const element = area.current;
    if (element && follow.current) element.scrollTop = element.scrollHeight;
  }, [shown.text, log.error, task.taskId]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(log.text);
    } catch (error) {
      void reportUiFailure('task-log-copy', error, { errorStage: 'task-log' });
    }
  };
  const cancelling = task.status === 'cancelling';
  const stopLabel = cancelling ? (task.cancelRetryReady ? '继续停止' : '停止中') : '停止任务';
  const content =
    log.error !== ''
      ? `读取失败：${log.error}`
      : log.text !== ''
        ? shown.text
        : log.reading
          ? '正在读取任务日志…'
          : '任务尚未产生输出…';
  return (
    <div className="task-log-panel">
      <div className="task-log-toolbar">
        <span>{active ? '实时日志 · 每秒更新' : '完整任务日志'}</span>
        {active && (
          <button
            type="button"
            className="task-log-action danger"
            disabled={cancelling && !task.cancelRetryReady}
            onClick={() => void taskStore.stop(task.taskId)}
          >
            {cancelling && !task.cancelRetryReady && <Loader2 className="spin" size={12} aria-hidden="true" />}
            {stopLabel}
          </button>
        )}
        <select
          className="task-log-filter"
          aria-label="日志级别"
          value={levelFilter}
          onChange={(event) => setLevelFilter(event.target.value as LogLevelFilter)}
        >
          <option value="all">全部日志</option>
          <option value="problems">仅警告和错误</option>
        </select>
        {(showDebug || shown.hiddenDebug > 0) && (
          <button type="button" className="task-log-action" aria-pressed={showDebug} onClick={() => setShowDebug((value) => !value)}>
            {showDebug ? '折叠调试信息' : `显示调试信息（${shown.hiddenDebug} 行）`}
          </button>
        )}
        <button type="button" className="task-log-action" disabled={log.text === ''} onClick={() => void copy()}>
          复制日志
        </button>
      </div>
      <pre
        className="task-log-output"
        aria-live="polite"
        ref={area}
        onScroll={(event) => {
          const element = event.currentTarget;
          follow.current = element.scrollHeight - element.scrollTop - element.clientHeight < FOLLOW_DISTANCE_PX;
        }}
      >
        {content}
      </pre>
    </div>
  );
}

function TaskCard({ task, name, expanded, onToggle }: { task: TaskRecord; name: string; expanded: boolean; onToggle: () => void }) {
  const progress = Math.min(100, Math.max(0, Number.isFinite(task.progress) ? task.progress : 0));
  const failed = isFailedTask(task);
  const logs = useObservable(failedTaskLogs);
  useEffect(() => {
    if (failed) readFailedTaskLog(task.taskId);
  }, [failed, task.taskId]);
  const cause = failed ? failureCauseText(task, logs[task.taskId]) : '';
  const message = shownTaskMessage(task.message);
  return (
    <article className={`task-detail-card is-${task.status}${expanded ? ' is-expanded' : ''}`}>
      <button type="button" className="task-detail-head" aria-expanded={expanded} onClick={onToggle}>
        <StateIcon task={task} />
        <span className="task-detail-text">
          <strong>{name}</strong>
          <span className="task-detail-labels">
            {operationWord(task.operation)} · {phaseLabel(task.phase)}
          </span>
          <span className="task-detail-message">{message}</span>
          {cause !== '' && cause !== message && <span className="task-detail-cause">原因：{cause}</span>}
          <span className="task-detail-time">{localDateTime(task.createdAt)}</span>
        </span>
        <ChevronDown className="task-detail-chevron" size={16} aria-hidden="true" />
        <span
          className="task-progress"
          role="progressbar"
          aria-label={`${name} ${operationWord(task.operation)}进度`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={progress}
        >
          <span className="task-progress-fill" style={{ width: `${progress}%` }} />
        </span>
      </button>
      {expanded && <LogPanel task={task} />}
    </article>
  );
}

/** The task center: the newest 50 tasks, each with its live log. */
export function TaskCenter() {
  const open = useObservable(taskStore.centerOpen);
  const tasks = useObservable(taskStore.tasks);
  const { catalog } = useObservable(catalogStore.state);
  const [expanded, setExpanded] = useState<string | null>(null);
  const shownTask = useObservable(taskStore.shownTask);
  const dialog = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!open || shownTask === null) return;
    setExpanded(shownTask);
    taskStore.shownTask.set(null);
  }, [open, shownTask]);
  const close = () => {
    setExpanded(null);
    taskStore.centerOpen.set(false);
  };
  useFocusTrap(dialog, { active: open, onEscape: close });
  if (!open) return null;

  const shown = tasksNewestFirst(Object.values(tasks));
  const nameOf = (agentId: string) => catalog.find((agent) => agent.id === agentId)?.name ?? agentId;
  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) close();
  };
  return (
    <div className="modal-backdrop task-center-backdrop" onMouseDown={onBackdrop}>
      <section className="modal task-center-dialog" role="dialog" aria-modal="true" aria-label="后台任务" ref={dialog} tabIndex={-1}>
        <header className="modal-header">
          <div>
            <p className="eyebrow">安装 · 升级 · 卸载</p>
            <h2>后台任务</h2>
            <p className="modal-lead">安装、升级和卸载由后台服务执行；点击任务可查看完整流水日志。</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭后台任务" onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="task-center-list">
          {shown.length === 0 ? (
            <p className="task-center-empty">暂时没有安装任务</p>
          ) : (
            shown.map((task) => (
              <TaskCard
                key={task.taskId}
                task={task}
                name={nameOf(task.agentId)}
                expanded={expanded === task.taskId}
                onToggle={() => setExpanded((current) => (current === task.taskId ? null : task.taskId))}
              />
            ))
          )}
        </div>
      </section>
    </div>
  );
}

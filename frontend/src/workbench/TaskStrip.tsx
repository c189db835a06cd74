import { useEffect, useState } from 'react';
import { Loader2, RotateCw, Square } from 'lucide-react';
import { elapsedText, operationWord, stripStatusText, type TaskRecord } from '../tasks/task_record';
import { AgentIcon } from './AgentIcon';

export interface TaskStripProps {
  task: TaskRecord;
  name: string;
  onStop: () => Promise<void>;
  onContinue: () => Promise<void>;
}

function useSecondTick(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

/** A running install, upgrade or uninstall of one Agent on the workbench. */
export function TaskStrip({ task, name, onStop, onContinue }: TaskStripProps) {
  const waiting = task.status === 'needs-reboot';
  const now = useSecondTick(!waiting);
  const [requesting, setRequesting] = useState(false);
  const word = operationWord(task.operation);
  const disabled = requesting || (task.status === 'cancelling' && !task.cancelRetryReady);
  const run = async (request: () => Promise<void>) => {
    setRequesting(true);
    try {
      await request();
    } finally {
      setRequesting(false);
    }
  };
  return (
    <div className={`home-task-strip${waiting ? ' needs-reboot' : ''}`}>
      <AgentIcon agentId={task.agentId} size={24} />
      <div className="task-strip-text">
        <strong>{name}</strong>
        <span className="task-strip-operation">{word}</span>
        <span className="task-strip-status">
          {!waiting && <Loader2 className="spin" size={12} aria-hidden="true" />}
          {stripStatusText(task)}
        </span>
      </div>
      {!waiting && <span className="task-strip-elapsed">{elapsedText(task.createdAt, now)}</span>}
      {waiting ? (
        <button
          type="button"
          className="button secondary"
          title="重启后继续安装"
          aria-label={`继续安装 ${name}`}
          disabled={disabled}
          onClick={() => void run(onContinue)}
        >
          {requesting ? <Loader2 className="spin" size={14} aria-hidden="true" /> : <RotateCw size={14} aria-hidden="true" />}
          继续安装
        </button>
      ) : (
        <button
          type="button"
          className="icon-button task-strip-stop"
          title={`停止${word}`}
          aria-label={`停止${word} ${name}`}
          disabled={disabled}
          onClick={() => void run(onStop)}
        >
          {disabled ? (
            <Loader2 className="spin" size={14} aria-hidden="true" />
          ) : (
            <Square size={12} fill="currentColor" aria-hidden="true" />
          )}
        </button>
      )}
    </div>
  );
}

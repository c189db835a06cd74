import { ListChecks } from 'lucide-react';
import { useObservable } from '../ui/observable';
import { taskStore } from '../workbench/services';
import { isActiveTask } from './task_record';

/** The window's tasks button: shown once the page knows a task; opens the task center. */
export function TaskButton() {
  const tasks = Object.values(useObservable(taskStore.tasks));
  if (tasks.length === 0) return null;
  const active = tasks.filter(isActiveTask).length;
  return (
    <button
      type="button"
      className={`global-task-entry${active > 0 ? ' has-active' : ''}`}
      aria-label={`查看后台任务，${active} 个正在运行`}
      title={`${active} 个后台任务正在运行`}
      onClick={() => taskStore.centerOpen.set(true)}
    >
      <ListChecks size={16} aria-hidden="true" />
      <span>{active}</span>
    </button>
  );
}

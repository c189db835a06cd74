import { invokeCommand } from '../bridge/invoke';
import { Observable } from '../ui/observable';
import { operationWord, type TaskRecord } from './task_record';
import { shownTaskMessage } from './task_text';

// Why a task failed, in the page's language: the causes that installers and
// downloaders print (curl, npm, the shell) read from the task's log, so the
// card and the task center say "无法连接下载服务器" where the log says
// "Couldn't connect to server".

const CAUSES: readonly (readonly [RegExp, string])[] = [
  [/could(?:n't| not) resolve host|getaddrinfo|ENOTFOUND|EAI_AGAIN|name or service not known|temporary failure in name resolution/i, '无法解析下载服务器的地址，请检查网络或 DNS 设置'],
  [/could(?:n't| not) connect to server|connection refused|ECONNREFUSED|ECONNRESET|network is unreachable|ENETUNREACH|connection reset/i, '无法连接下载服务器，请检查网络连接后重试'],
  [/\btimed out\b|ETIMEDOUT|"timedOut":\s*true/i, '连接下载服务器超时，请检查网络后重试'],
  [/failed to connect/i, '无法连接下载服务器，请检查网络连接后重试'],
  [/SSL|certificate|CERT_|unable to get local issuer/i, '无法与下载服务器建立安全连接（证书校验失败）'],
  [/\b404\b/, '下载地址已失效（404），请稍后重试'],
  [/\b40[13]\b/, '下载服务器拒绝了请求，请稍后重试'],
  [/no space left on device|ENOSPC|disk (?:is )?full/i, '磁盘空间不足，请清理后重试'],
  [/permission denied|EACCES|EPERM|access is denied|operation not permitted/i, '没有写入安装目录的权限'],
  [/command not found|not recognized as an internal or external command|ENOENT.*spawn/i, '缺少安装所需的程序'],
];

/** The first known cause in a task log, or null. */
export function classifyFailureLog(log: string): string | null {
  for (const [pattern, text] of CAUSES) if (pattern.test(log)) return text;
  return null;
}

/** What a failed task's card says: the classified cause, else the task's own message, else "<operation>失败". */
export function failureCauseText(task: Pick<TaskRecord, 'operation' | 'message'>, log: string | undefined): string {
  const classified = log === undefined ? null : classifyFailureLog(log);
  if (classified) return classified;
  const message = shownTaskMessage(task.message);
  return message !== '' ? message : `${operationWord(task.operation)}失败`;
}

/** The logs of failed tasks, read once each (an empty text when the read failed). */
export const failedTaskLogs = new Observable<Readonly<Record<string, string>>>({});
const reading = new Set<string>();

export function readFailedTaskLog(taskId: string): void {
  if (reading.has(taskId) || failedTaskLogs.get()[taskId] !== undefined) return;
  reading.add(taskId);
  invokeCommand('agent_task_log', { taskId })
    .then(
      (log) => (typeof log === 'string' ? log : ''),
      () => '',
    )
    .then((log) => {
      reading.delete(taskId);
      failedTaskLogs.update((logs) => ({ ...logs, [taskId]: log }));
    });
}

const FAILED_STATUSES = new Set(['failed', 'interrupted']);

export function isFailedTask(task: Pick<TaskRecord, 'status'>): boolean {
  return FAILED_STATUSES.has(task.status);
}

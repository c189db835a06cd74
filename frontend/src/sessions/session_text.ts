import { isRecord } from '../diagnostics/text';
import type { SessionRecord } from './session_record';

// What the session views say about a session and about a failed session
// operation. Desktop and daemon texts are shown as they are unless they are
// known technical failures (translated) or leak local paths (replaced).

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error.trim();
  if (error instanceof Error) return error.message.trim();
  if (isRecord(error) && typeof error.message === 'string') return error.message.trim();
  return '';
}

const includesAny = (text: string, needles: readonly string[]) => needles.some((needle) => text.includes(needle));

const TRANSIENT_WORDS = [
  'econnrefused',
  'connection refused',
  'failed to fetch',
  'networkerror',
  'load failed',
  'i/o timeout',
  'read tcp',
  'broken pipe',
  'connection reset',
  'pipe is being closed',
  'all pipe instances are busy',
  'pipe has been ended',
];
const DAEMON_ENDPOINT_WORDS = ['connect', 'tasks.sock', 'task-daemon', '\\\\.\\pipe\\'];

/** A failure to reach the local session service that a retry may cure. */
export function isTransientConnectionError(error: unknown): boolean {
  const lower = messageOf(error).toLowerCase();
  if (lower.includes('enoent') && includesAny(lower, DAEMON_ENDPOINT_WORDS)) return true;
  return includesAny(lower, TRANSIENT_WORDS);
}

const UNRESUMABLE_WORDS = [
  'no previous sessions found',
  'no resumable native session was found',
  'no previous session found',
  'previous sessions found for this project',
  'no rollout found',
  'no conversation found',
  'session not found',
  'session does not exist',
  'no such session',
];

/** The Agent's own record of the session cannot be resumed. */
export function isUnresumableError(error: unknown): boolean {
  const message = messageOf(error);
  return includesAny(message.toLowerCase(), UNRESUMABLE_WORDS) || message.includes('会话恢复信息不完整');
}

// Texts that name a local path: a user's home folder (Windows, macOS and
// Linux) or the daemon's socket; they are never shown.
const LOCAL_PATH = /\/Users\/|\\Users\\|\/home\/|\/root\/|\/run\/user\/|\/tmp\/orvane-|\.sock\b|connect\s/i;

/** The text the session views show for a failed session operation. */
export function sessionErrorText(error: unknown, fallback: string): string {
  const message = messageOf(error);
  const lower = message.toLowerCase();
  if (includesAny(lower, ['untrusted session host path', 'untrusted session program', 'daemon identity mismatch', 'session host is missing'])) {
    return '本机会话运行组件与当前 Orvane 版本不一致，请重启 Orvane 后重试';
  }
  if (isTransientConnectionError(message)) return '暂时无法读取会话，请重试';
  if (includesAny(lower, ['agent is required', 'session and native session id are required'])) {
    return '会话请求缺少必要参数，无法完成操作';
  }
  if (message.includes('其他窗口') || includesAny(lower, ['attachment', 'lease'])) return '该会话已在其他窗口打开';
  if (message.includes('会话不存在') || includesAny(lower, ['session not found', 'session does not exist', 'no such session'])) {
    return '会话已不存在，请返回列表后重新打开';
  }
  if (isUnresumableError(message)) return '该会话的 Agent 原生记录不可恢复，可在原目录新建会话';
  if (
    includesAny(lower, ['executable file not found', 'executable not found', 'command not found', 'is not recognized as an internal or external command']) ||
    (lower.includes('enoent') && includesAny(lower, ['spawn ', 'exec ']))
  ) {
    return 'Agent 程序未正确安装或安装路径暂时不可用，请返回 Agent 页面重新检测';
  }
  if (includesAny(lower, ['session is not running (status: failed)', 'agent session exited', 'session host not ready'])) {
    return 'Agent 启动后异常退出，请重新检测安装状态后再试';
  }
  if (message === '' || LOCAL_PATH.test(message)) return fallback;
  return message;
}

const STATUS: Readonly<Record<string, readonly [label: string, className: string]>> = {
  running: ['运行中', 'running'],
  stopping: ['正在停止', 'pending'],
  stopped: ['已停止', 'inactive'],
  exited: ['已退出', 'inactive'],
  failed: ['启动失败', 'failed'],
};

export function sessionStatusLabel(status: string | undefined): string {
  return STATUS[status ?? '']?.[0] ?? '状态未知';
}

export function sessionStatusClass(status: string | undefined): string {
  return STATUS[status ?? '']?.[1] ?? 'inactive';
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';

export function isResumableById(session: SessionRecord): boolean {
  return session.resumeSupported === true && !blank(session.nativeSessionId);
}

export function sessionAttachLabel(session: SessionRecord): string {
  const running = session.status === 'running';
  if (session.nativeSessionState === 'confirmed' && blank(session.nativeSessionId)) return '恢复信息不完整';
  if (!running && session.resumeSupported === true && session.resumabilityState === 'not-resumable') return '未找到可恢复记录';
  if (!running && !isResumableById(session)) return '可在同目录重新启动';
  if (!session.attached && session.nativeSessionState === 'pending') return '正在确认恢复信息';
  if (session.attached) return session.attachmentKind === 'terminal' ? '独立终端已打开' : '应用内已打开';
  return '未打开';
}

export function sessionOpenTitle(session: SessionRecord, mode: 'app' | 'terminal'): string {
  const attachedHere = session.attached === true && session.attachmentKind === mode;
  if (mode === 'app') return attachedHere ? '回到应用内会话' : '在应用内打开';
  return attachedHere ? '显示已打开的终端' : '在独立终端打开';
}

/** The last folder name of a working directory, for a row. */
export function directoryLabel(directory: string | undefined): string {
  const trimmed = (directory ?? '').replace(/[/\\]+$/, '');
  if (trimmed === '') return '本地会话';
  const segments = trimmed.split(/[/\\]/);
  return segments[segments.length - 1] || trimmed;
}

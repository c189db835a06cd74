import { isRecord } from '../diagnostics/text';
import { platformBaseUrl } from '../platform/base_url';
import { localPathPattern } from '../platform/local_paths';

// What the user reads of a task: its log and messages without links, service
// addresses, the install network's parts or local paths, and the workflow's
// method records in plain words.

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The platform service's host name, which the texts never show. */
export function serviceHostName(baseUrl: string = platformBaseUrl()): string {
  try {
    return new URL(baseUrl).hostname;
  } catch {
    return '';
  }
}

const NETWORK_WORDS = String.raw`install[ -]proxy|\b(?:proxy|tunnel|worker|workerhost|relay|edge(?:address)?)\b|cloudflare|安装网络|网络代理|准备安装网络`;

export function holdsNetworkWord(text: string, host: string = serviceHostName()): boolean {
  return new RegExp(host === '' ? NETWORK_WORDS : `${NETWORK_WORDS}|${escapeRegExp(host)}`, 'i').test(text);
}

const NOISE_START = new RegExp(
  String.raw`^\s*(?:\+[ \t]|at[ \t]+\S|所在位置|CategoryInfo|FullyQualifiedErrorId|CommandLine\s*=|PS[ \t]+[A-Za-z]:\\|(?:Exception|NativeCommandError)\b|(?:Add-AppxPackage|Get-AppxPackage|Remove-AppxPackage|Get-Command|Start-Process|npm|node|powershell|powershell\.exe)\s*:)`,
  'i',
);
const NOISE_ANYWHERE = /asset\.ps1:\d|orvane-agent-asset-|CategoryInfo\s*:|FullyQualifiedErrorId\s*:/i;

export function isNoiseLine(line: string): boolean {
  return NOISE_START.test(line) || NOISE_ANYWHERE.test(line);
}

const MASKED_WORDS = /\b(?:install-proxy|install proxy|tunnel|cloudflare(?:[ -]?ray)?|workerhost|worker|edge(?:address)?|relay)\b/gi;
const MASKED_KEYS = /\b(?:host|port|address|endpoint|commandline|command|arguments|args|stderr|stdout|raw|detail)=\S*/gi;

/** A text without links, the service's address, the install network's words, address-like keys and local paths. */
export function maskTaskText(text: string, host: string = serviceHostName()): string {
  let masked = text.replace(/https?:\/\/[^\s"'<>]*/gi, '[下载地址]');
  if (host !== '') masked = masked.replace(new RegExp(`\\b${escapeRegExp(host)}\\b`, 'gi'), '[服务地址]');
  return masked
    .replace(MASKED_WORDS, '')
    .replace(MASKED_KEYS, '')
    .replace(localPathPattern(), '[本地路径]')
    .replace(/[ \t]{2,}/g, ' ')
    .trim();
}

/** Whole seconds in words: "59 秒", "2 分钟", "2 分钟 5 秒". */
export function durationText(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  if (whole < 60) return `${whole} 秒`;
  const rest = whole % 60;
  return `${Math.floor(whole / 60)} 分钟${rest !== 0 ? ` ${rest} 秒` : ''}`;
}

function numberOf(value: unknown): number | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return undefined;
}

const OPERATION_WORDS: Readonly<Record<string, string>> = {
  install: '安装',
  upgrade: '更新',
  uninstall: '卸载',
  'prepare-node': '运行环境准备',
  verify: '安装检查',
  detect: '检测',
};

const METHOD_MESSAGES = new Map<string, string>([
  ['workflow action method started', 'started'],
  ['workflow action method completed', 'completed'],
  ['workflow action method failed', 'failed'],
  ['workflow action method failed; trying remaining methods', 'failed'],
  ['workflow action method retrying', 'retrying'],
  ['workflow action method interrupted', 'interrupted'],
  ['published lifecycle script still running', 'running'],
]);

/** The plain-words text of a workflow-method record, or null for any other message. */
export function workflowMethodText(message: string, record: Record<string, unknown>): string | null {
  const kind = METHOD_MESSAGES.get(message.trim().toLowerCase());
  if (!kind) return null;
  const operation =
    typeof record.operation === 'string' && record.operation !== ''
      ? record.operation
      : typeof record.action === 'string'
        ? (record.action.split('.').pop() ?? '')
        : '';
  const word = OPERATION_WORDS[operation] ?? '执行';
  const methodNumber = numberOf(record.methodNumber) ?? ((numberOf(record.methodIndex) ?? -1) + 1);
  const count = numberOf(record.methodCount) ?? 0;
  const method =
    methodNumber > 0 ? `第 ${methodNumber}${count > 0 ? `/${count}` : ''} 种${word}方式` : `当前${word}方式`;
  const elapsed = numberOf(record.elapsedSeconds) ?? 0;
  const waited = elapsed > 0 ? `，已等待 ${durationText(elapsed)}` : '';
  const timedOut = record.timedOut === true;
  const outcome = timedOut ? '超时' : '失败';
  const exit = typeof record.error === 'string' && !timedOut ? /exit (?:status|code)\s+(-?\d+)/i.exec(record.error) : null;
  const exitCode = exit ? `（退出码 ${exit[1]}）` : '';
  switch (kind) {
    case 'started': {
      const attempt = numberOf(record.attempt) ?? 0;
      const limit = numberOf(record.timeoutSeconds) ?? 0;
      return `开始${method}${attempt > 1 ? `，第 ${attempt} 次尝试` : ''}${limit > 0 ? `（单次最多等待 ${durationText(limit)}）` : ''}`;
    }
    case 'running':
      return `${method}仍在执行${waited}，尚未返回结果`;
    case 'completed':
      return `${method}执行完成${elapsed > 0 ? `，用时 ${durationText(elapsed)}` : ''}`;
    case 'interrupted':
      return timedOut ? `${method}因任务或步骤超时中断，不再切换方式` : `${method}已取消，不再切换方式`;
    case 'retrying':
      return `${method}${outcome}${exitCode}，即将重试当前方式`;
    default: {
      const next = record.willTryNext === true ? '即将尝试下一种方式' : record.willTryNext === false ? '本步骤已无其他方式' : '正在检查是否有后续方式';
      return `${method}${outcome}${exitCode}${waited}，${next}`;
    }
  }
}

const QUIET_MESSAGES = new Set([
  'published lifecycle script started',
  'install session ready',
  'worker tunnel dialing',
  'worker tunnel connected',
  'worker tunnel dial failed',
  'install proxy',
  'install proxy listening',
  'install proxy not required by workflow',
  'local install proxy',
  'local install proxy ready',
  'install edge measured',
]);

const HIDDEN_MEMBER_WORDS =
  /host|port|address|endpoint|proxy|tunnel|component|command|argument|args|script|sha256|interpreter|elapsedseconds|stderr|stdout|raw|detail|cloudflare|ray|edge|relay|worker/i;

// curl's progress meter: its two header lines, and rows of received per cent
// and sizes; a row of a download of unknown length may show times as
// "--:--:--".
const CURL_HEADER = /^\s*(?:%\s*Total\s+%\s*Received\s+%\s*Xferd|Dload\s+Upload\s+Total\s+Spent\s+Left\s+Speed)/i;
const SIZE = String.raw`\d+(?:\.\d+)?[kMGTP]?`;
const CURL_ROW = new RegExp(
  String.raw`^\s*\d{1,3}\s+(${SIZE}|-)\s+(\d{1,3})\s+(${SIZE})\s+\d+\s+\d+\s+${SIZE}\s+\d+\s+(?:\d+:\d{2}:\d{2}|--:--:--)\s+`,
);

const twoDigits = (value: number) => String(value).padStart(2, '0');

function timeOfDay(value: unknown): string {
  if (typeof value !== 'string' && typeof value !== 'number') return '';
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return '';
  return [time.getHours(), time.getMinutes(), time.getSeconds()].map(twoDigits).join(':');
}

function joinParts(parts: string[], separator: string): string {
  return parts.filter((part) => part !== '').join(separator);
}

function formatOutputLine(record: Record<string, unknown>, line: string, host: string): string {
  if (typeof record.stream === 'string' && record.stream.toLowerCase() === 'stderr') {
    if (CURL_HEADER.test(line)) return '';
    const row = CURL_ROW.exec(line);
    if (row) {
      const [, total, percent, received] = row;
      return `下载中 ${percent}%${total !== '-' ? `（${received} / ${total}）` : ''}`;
    }
  }
  if (line === '' || isNoiseLine(line) || holdsNetworkWord(line, host)) return '';
  return maskTaskText(line, host);
}

function formatRecord(record: Record<string, unknown>, host: string): string {
  if (typeof record.line === 'string') return formatOutputLine(record, record.line, host);
  const time = timeOfDay(record.time);
  const level = typeof record.level === 'string' && record.level !== '' ? record.level : 'INFO';
  const message = typeof record.msg === 'string' ? record.msg : '';
  const method = workflowMethodText(message, record);
  if (method !== null) return joinParts([time, level, method], '  ');
  if (QUIET_MESSAGES.has(message.trim().toLowerCase()) || holdsNetworkWord(message, host)) return '';
  const extras = Object.entries(record)
    .filter(([name]) => !['time', 'level', 'msg', 'source'].includes(name) && !HIDDEN_MEMBER_WORDS.test(name))
    .map(([name, value]) => `${name}=${maskTaskText(typeof value === 'string' ? value : JSON.stringify(value), host)}`)
    .join(' ');
  return joinParts([time, level, maskTaskText(message, host), extras], '  ');
}

function formatLine(line: string, host: string): string {
  if (line.trim() === '' || line.startsWith('[日志过长') || isNoiseLine(line)) return '';
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    parsed = undefined;
  }
  if (!isRecord(parsed)) return holdsNetworkWord(line, host) ? '' : maskTaskText(line, host);
  return formatRecord(parsed, host);
}

/** The task log as the task center shows it: one readable line per useful log line. */
export function formatTaskLog(log: string, host: string = serviceHostName()): string {
  return log
    .split(/\r?\n/)
    .map((line) => formatLine(line, host))
    .filter((line) => line !== '')
    .join('\n');
}

const NETWORK_PREPARATION = /准备.{0,8}网络|网络.{0,8}(?:连接|已建立|代理)/;
const TECHNICAL_FAILURE = /workflow action|script\.\w|exit status\s+\d|npm\s+ERR!|Add-AppxPackage|FullyQualifiedErrorId|CategoryInfo/i;

/** A task's message as its card shows it. */
export function shownTaskMessage(message: string, host: string = serviceHostName()): string {
  if (holdsNetworkWord(message, host) || NETWORK_PREPARATION.test(message)) return '正在准备';
  if (TECHNICAL_FAILURE.test(message)) return '操作未完成，请检查安装环境后重试。';
  return maskTaskText(message, host);
}

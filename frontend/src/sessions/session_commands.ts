import { invokeCommand } from '../bridge/invoke';
import { recordPageDiagnostic } from '../diagnostics/record';
import { errorText } from '../diagnostics/text';
import { currentAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { isSessionRecord, sessionPageOf, type SessionPage, type SessionRecord } from './session_record';

// The session views' desktop commands, with the account fields the desktop
// needs to stop or restart a session.

function accountFields(): { platformApiUrl: string; accessToken: string } {
  return { platformApiUrl: platformBaseUrl(), accessToken: currentAccount()?.accessToken ?? '' };
}

function recordOf(value: unknown, missing: string): SessionRecord {
  if (!isSessionRecord(value)) throw new Error(missing);
  return value;
}

export async function listSessionPage(cursor: number, cursorKey: string, pageSize: number, query: string): Promise<SessionPage> {
  return sessionPageOf(await invokeCommand('session_list_page', { cursor, cursorKey, pageSize, query }));
}

export async function listAllSessions(): Promise<SessionRecord[]> {
  const sessions = await invokeCommand('session_list');
  return Array.isArray(sessions) ? sessions.filter(isSessionRecord) : [];
}

export async function stopSession(sessionId: string): Promise<SessionRecord> {
  return recordOf(await invokeCommand('session_stop', { sessionId, ...accountFields() }), '停止会话未返回会话记录');
}

export async function restartSession(sessionId: string, forceFresh: boolean): Promise<SessionRecord> {
  const answer = await invokeCommand('session_restart', { sessionId, ...accountFields(), forceFresh, providers: [] });
  return recordOf(answer, '会话恢复失败');
}

export async function renameSession(sessionId: string, sessionName: string): Promise<SessionRecord> {
  return recordOf(await invokeCommand('session_rename', { sessionId, sessionName }), '会话重命名未返回会话记录');
}

export async function bindNativeSession(sessionId: string, nativeSessionId: string): Promise<SessionRecord> {
  const answer = await invokeCommand('session_bind_native_id', { sessionId, nativeSessionId });
  return recordOf(answer, 'native session binding returned an invalid session');
}

export async function openSessionDirectory(sessionId: string): Promise<void> {
  await invokeCommand('session_open_directory', { sessionId });
}

export async function openSystemTerminal(sessionId: string): Promise<void> {
  await invokeCommand('session_open_system_terminal', { sessionId });
}

export interface RecoveryCandidate {
  agentId: string;
  nativeSessionId: string;
  name?: string;
  workingDirectory?: string;
  modifiedAt?: string | number;
  managed?: boolean;
  [member: string]: unknown;
}

export async function recoveryIndex(agentId: string, workingDirectory: string | null): Promise<RecoveryCandidate[]> {
  const answer = await invokeCommand('session_recovery_index', { agentId, workingDirectory });
  return Array.isArray(answer)
    ? answer.filter((entry): entry is RecoveryCandidate => typeof entry?.nativeSessionId === 'string' && entry.nativeSessionId !== '')
    : [];
}

export interface SessionFailureRecord {
  agentId?: string;
  sessionId?: string;
  operation: string;
  errorClass: string;
  errorStage: string;
  fallback: string;
  error: unknown;
}

/** Records a failed session step with the error's own text (or the fallback) and its detail. */
export function recordSessionFailure({ error, fallback, ...fields }: SessionFailureRecord): void {
  const message = error === undefined || error === null ? '' : errorText(error).trim();
  void recordPageDiagnostic(platformBaseUrl(), { ...fields, errorMessage: message || fallback, detail: message });
}

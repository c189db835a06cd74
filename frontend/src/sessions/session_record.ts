import { isRecord } from '../diagnostics/text';
import type { SessionSummary } from './session_order';

// The desktop's session record as the session views read it.

export interface SessionRecord extends SessionSummary {
  sessionName?: string;
  agentId?: string;
  workingDirectory?: string;
  status?: string;
  nativeSessionId?: string;
  nativeSessionState?: string;
  resumabilityState?: string;
  resumeSupported?: boolean;
  attached?: boolean;
  attachmentKind?: string;
}

export interface SessionPage {
  sessions: SessionRecord[];
  nextCursor: number;
  nextCursorKey: string;
  hasMore: boolean;
}

export function isSessionRecord(value: unknown): value is SessionRecord {
  return isRecord(value) && typeof value.sessionId === 'string' && value.sessionId !== '';
}

export function sessionPageOf(value: unknown): SessionPage {
  const page = isRecord(value) ? value : {};
  return {
    sessions: Array.isArray(page.sessions) ? page.sessions.filter(isSessionRecord) : [],
    nextCursor: typeof page.nextCursor === 'number' ? page.nextCursor : 0,
    nextCursorKey: typeof page.nextCursorKey === 'string' ? page.nextCursorKey : '',
    hasMore: page.hasMore === true,
  };
}

/** The rows a search shows: name, Agent, status, native id or folder contains the query. */
export function matchesQuery(session: SessionRecord, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (needle === '') return true;
  return [session.sessionName, session.agentId, session.status, session.nativeSessionId, session.workingDirectory].some(
    (field) => typeof field === 'string' && field.toLowerCase().includes(needle),
  );
}

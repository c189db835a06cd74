import type { SessionPage, SessionRecord } from './session_record';

// Reading every session (for the stop-all dialog) and stopping many at once
// with at most three stops in flight.

export const STOP_ALL_WORKERS = 3;
const ALL_PAGE_SIZE = 100;

export type PageReader = (cursor: number, cursorKey: string, pageSize: number, query: string) => Promise<SessionPage>;

/** Every session, following the cursor to the end; a cursor seen twice means the list never ends. */
export async function readAllSessions(readPage: PageReader): Promise<SessionRecord[]> {
  const sessions = new Map<string, SessionRecord>();
  const seen = new Set<string>();
  let cursor = 0;
  let cursorKey = '';
  for (;;) {
    const page = await readPage(cursor, cursorKey, ALL_PAGE_SIZE, '');
    for (const session of page.sessions) sessions.set(session.sessionId, session);
    if (!page.hasMore) return [...sessions.values()];
    const position = `${page.nextCursor}\u0000${page.nextCursorKey}`;
    if (seen.has(position)) throw new Error('会话列表读取未完成，请重试');
    seen.add(position);
    cursor = page.nextCursor;
    cursorKey = page.nextCursorKey;
  }
}

export interface StopAllOutcome {
  stopped: number;
  failedNames: string[];
}

export interface StopAllSteps {
  stop(session: SessionRecord): Promise<SessionRecord>;
  onStopped(updated: SessionRecord): void;
  onFailed(session: SessionRecord, error: unknown): void;
  onProgress(done: number, total: number): void;
}

/** Stops the sessions, up to three at a time; a session that still runs afterwards counts as failed. */
export async function stopSessions(sessions: readonly SessionRecord[], steps: StopAllSteps): Promise<StopAllOutcome> {
  const outcome: StopAllOutcome = { stopped: 0, failedNames: [] };
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < sessions.length) {
      const session = sessions[next++];
      try {
        const updated = await steps.stop(session);
        if (updated.status === 'running' || updated.status === 'stopping') throw new Error('会话尚未停止，请重试');
        outcome.stopped += 1;
        steps.onStopped(updated);
      } catch (error) {
        outcome.failedNames.push(session.sessionName || session.sessionId);
        steps.onFailed(session, error);
      }
      done += 1;
      steps.onProgress(done, sessions.length);
    }
  };
  await Promise.all(Array.from({ length: Math.min(STOP_ALL_WORKERS, sessions.length) }, worker));
  return outcome;
}

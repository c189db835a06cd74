// Session lists are shown by activity, newest first: the later of start and
// stop, each integer milliseconds or a date text (unreadable = 0).

export interface SessionSummary {
  sessionId: string;
  sessionName?: string;
  agentId?: string;
  status?: string;
  startedAt?: string | number | null;
  stoppedAt?: string | number | null;
  [member: string]: unknown;
}

function timeOf(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value !== 'string' || value.trim() === '') return 0;
  // A session the desktop just started carries its start as Unix milliseconds in text.
  if (/^\d+$/.test(value.trim())) return Number(value.trim());
  const parsed = Date.parse(value);
  return Number.isNaN(parsed) ? 0 : parsed;
}

export function sessionActivityTime(session: SessionSummary): number {
  return Math.max(timeOf(session.startedAt), timeOf(session.stoppedAt));
}

export function sortSessionsByActivity<T extends SessionSummary>(sessions: readonly T[]): T[] {
  return [...sessions].sort(
    (a, b) => sessionActivityTime(b) - sessionActivityTime(a) || String(a.sessionId).localeCompare(String(b.sessionId)),
  );
}

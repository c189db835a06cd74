import { describe, expect, it } from 'vitest';
import type { SessionPage, SessionRecord } from './session_record';
import { readAllSessions, stopSessions } from './stop_all';

const record = (id: string, status = 'running'): SessionRecord => ({ sessionId: id, sessionName: `name-${id}`, status });

describe('readAllSessions', () => {
  it('follows the cursor to the end and keeps one record per id', async () => {
    const pages: SessionPage[] = [
      { sessions: [record('a'), record('b')], nextCursor: 2, nextCursorKey: 'k2', hasMore: true },
      { sessions: [record('b', 'stopped'), record('c')], nextCursor: 0, nextCursorKey: '', hasMore: false },
    ];
    const asked: unknown[][] = [];
    const all = await readAllSessions(async (...args) => {
      asked.push(args);
      return pages[asked.length - 1];
    });
    expect(asked).toEqual([
      [0, '', 100, ''],
      [2, 'k2', 100, ''],
    ]);
    expect(all.map((s) => `${s.sessionId}:${s.status}`)).toEqual(['a:running', 'b:stopped', 'c:running']);
  });

  it('fails when a cursor comes back instead of looping forever', async () => {
    const page: SessionPage = { sessions: [record('a')], nextCursor: 1, nextCursorKey: 'same', hasMore: true };
    await expect(readAllSessions(async () => page)).rejects.toThrow('会话列表读取未完成，请重试');
  });
});

describe('stopSessions', () => {
  it('counts a session that still runs as failed and names it', async () => {
    const progress: string[] = [];
    const failed: string[] = [];
    const outcome = await stopSessions([record('a'), record('b'), { sessionId: 'c', status: 'running' }], {
      stop: async (s) => (s.sessionId === 'a' ? { ...s, status: 'stopped' } : s.sessionId === 'b' ? { ...s, status: 'stopping' } : Promise.reject(new Error('boom'))),
      onStopped: () => {},
      onFailed: (s, error) => failed.push(`${s.sessionId}:${error instanceof Error ? error.message : ''}`),
      onProgress: (done, total) => progress.push(`${done}/${total}`),
    });
    expect(outcome).toEqual({ stopped: 1, failedNames: ['name-b', 'c'] });
    expect(failed).toEqual(['b:会话尚未停止，请重试', 'c:boom']);
    expect(progress).toEqual(['1/3', '2/3', '3/3']);
  });
});

import { describe, expect, it } from 'vitest';
import { sessionActivityTime } from './session_order';

describe('a session activity time', () => {
  it.each([
    ['Unix milliseconds in text, as a session just started answers', { startedAt: '1767225600000' }, 1767225600000],
    ['an RFC 3339 time, as the daemon lists it', { startedAt: '2026-01-01T00:00:00Z' }, 1767225600000],
    ['a number', { startedAt: 1767225600000 }, 1767225600000],
    ['the later of start and stop', { startedAt: '2026-01-01T00:00:00Z', stoppedAt: '1767225660000' }, 1767225660000],
    ['nothing readable', { startedAt: 'soon', stoppedAt: '' }, 0],
  ])('%s', (_, session, time) => {
    expect(sessionActivityTime({ sessionId: 's', ...session })).toBe(time);
  });
});

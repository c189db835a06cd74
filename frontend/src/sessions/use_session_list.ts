import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { reportUiFailure } from '../diagnostics/record';
import { listSessionPage } from './session_commands';
import { sortSessionsByActivity } from './session_order';
import type { SessionRecord } from './session_record';
import { isTransientConnectionError, sessionErrorText } from './session_text';

// The session list: the first page on every refresh, further pages as the
// sentinel below the rows comes near the visible area. One refresh at a time;
// answers of an older refresh, load or query never replace newer rows.

export const PAGE_SIZE = 20;
const NEAR_PIXELS = 240;
const UNREACHABLE_RETRY_MS = 5_000;
const SECOND_LOAD_MS = 900;

export interface SessionListState {
  loadedSessions: SessionRecord[];
  nextCursor: number;
  nextCursorKey: string;
  hasMore: boolean;
  loadingMore: boolean;
  initialLoading: boolean;
  serviceUnreachable: boolean;
  listStatusText: string;
}

const INITIAL: SessionListState = {
  loadedSessions: [],
  nextCursor: 0,
  nextCursorKey: '',
  hasMore: false,
  loadingMore: false,
  initialLoading: true,
  serviceUnreachable: false,
  listStatusText: '',
};

export function useSessionList(query: string, scrollArea: RefObject<HTMLElement | null>) {
  const [state, setState] = useState<SessionListState>(INITIAL);
  const live = useRef(state);
  live.current = state;
  const currentQuery = useRef(query);
  currentQuery.current = query;
  const refreshGeneration = useRef(0);
  const loadMoreGeneration = useRef(0);
  const inFlight = useRef<{ query: string; done: Promise<void> } | null>(null);
  const loadedQuery = useRef<string | null>(null);
  const loadedOnce = useRef(false);
  const mounted = useRef(true);
  const sentinel = useRef<HTMLDivElement>(null);

  const patch = (change: Partial<SessionListState>) => {
    if (mounted.current) setState((previous) => ({ ...previous, ...change }));
  };

  const runRefresh = async (requested: string) => {
    const generation = ++refreshGeneration.current;
    patch({ loadingMore: false });
    try {
      const page = await listSessionPage(0, '', PAGE_SIZE, requested);
      if (generation !== refreshGeneration.current || requested !== currentQuery.current) return;
      loadedQuery.current = requested;
      loadedOnce.current = true;
      patch({
        loadedSessions: sortSessionsByActivity(page.sessions),
        nextCursor: page.nextCursor,
        nextCursorKey: page.nextCursorKey,
        hasMore: page.hasMore,
        listStatusText: '',
        serviceUnreachable: false,
        initialLoading: false,
      });
    } catch (error) {
      if (requested !== currentQuery.current) return;
      if (isTransientConnectionError(error)) {
        patch({
          serviceUnreachable: true,
          initialLoading: false,
          listStatusText: loadedOnce.current ? '会话列表暂时无法刷新，正在后台重试。' : '会话列表暂时无法读取，正在后台重试。',
        });
      } else {
        patch({ serviceUnreachable: false, initialLoading: false, listStatusText: sessionErrorText(error, '会话暂时不可用，请稍后重试') });
      }
    }
  };

  const refresh = useCallback(async (): Promise<void> => {
    // Wait for the refresh under way; it is enough when it asked for the query still wanted.
    while (inFlight.current) {
      const running = inFlight.current;
      await running.done;
      if (running.query === currentQuery.current) return;
    }
    const requested = currentQuery.current;
    const entry = { query: requested, done: runRefresh(requested) };
    inFlight.current = entry;
    await entry.done;
    if (inFlight.current === entry) inFlight.current = null;
  }, []);

  const loadMore = useCallback(async () => {
    const { hasMore, loadingMore, nextCursor, nextCursorKey } = live.current;
    if (!hasMore || loadingMore) return;
    const requested = currentQuery.current;
    const refreshAt = refreshGeneration.current;
    const generation = ++loadMoreGeneration.current;
    live.current = { ...live.current, loadingMore: true };
    patch({ loadingMore: true });
    const stale = () =>
      refreshAt !== refreshGeneration.current ||
      generation !== loadMoreGeneration.current ||
      requested !== currentQuery.current ||
      loadedQuery.current !== requested;
    try {
      const page = await listSessionPage(nextCursor, nextCursorKey, PAGE_SIZE, requested);
      if (stale()) return;
      setState((previous) => {
        const listed = new Set(previous.loadedSessions.map((session) => session.sessionId));
        const added = page.sessions.filter((session) => !listed.has(session.sessionId));
        return {
          ...previous,
          loadedSessions: [...previous.loadedSessions, ...added],
          nextCursor: page.nextCursor,
          nextCursorKey: page.nextCursorKey,
          hasMore: page.hasMore,
        };
      });
    } catch (error) {
      void reportUiFailure('session-page-load-more', error, { errorStage: 'session-list' });
    } finally {
      if (generation === loadMoreGeneration.current) patch({ loadingMore: false });
    }
  }, []);

  // At mount, once more shortly after, on focus and when the window shows again.
  useEffect(() => {
    mounted.current = true;
    void refresh();
    const again = setTimeout(() => void refresh(), SECOND_LOAD_MS);
    const onFocus = () => void refresh();
    const onVisible = () => {
      if (document.visibilityState === 'visible') void refresh();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      mounted.current = false;
      clearTimeout(again);
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [refresh]);

  useEffect(() => {
    if (loadedOnce.current) void refresh();
  }, [query, refresh]);

  useEffect(() => {
    if (!state.serviceUnreachable) return;
    const timer = setInterval(() => void refresh(), UNREACHABLE_RETRY_MS);
    return () => clearInterval(timer);
  }, [state.serviceUnreachable, refresh]);

  // Observed again after every page, so a sentinel that stays near the view loads the next one.
  useEffect(() => {
    const target = sentinel.current;
    if (!state.hasMore || state.loadingMore || !target) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) void loadMore();
      },
      { root: scrollArea.current, rootMargin: `0px 0px ${NEAR_PIXELS}px 0px` },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [state.hasMore, state.loadingMore, state.loadedSessions.length, scrollArea, loadMore]);

  /** Replaces a listed record by a newer one (a stop, a rename, an attach). */
  const replace = useCallback((record: SessionRecord) => {
    setState((previous) => ({
      ...previous,
      loadedSessions: previous.loadedSessions.map((session) => (session.sessionId === record.sessionId ? record : session)),
    }));
  }, []);

  const update = useCallback((sessionId: string, change: Partial<SessionRecord>) => {
    setState((previous) => ({
      ...previous,
      loadedSessions: previous.loadedSessions.map((session) => (session.sessionId === sessionId ? { ...session, ...change } : session)),
    }));
  }, []);

  /** Puts a record first when it is not listed. */
  const ensureListed = useCallback((record: SessionRecord) => {
    setState((previous) =>
      previous.loadedSessions.some((session) => session.sessionId === record.sessionId)
        ? previous
        : { ...previous, loadedSessions: [record, ...previous.loadedSessions] },
    );
  }, []);

  return { state, refresh, sentinel, replace, update, ensureListed };
}

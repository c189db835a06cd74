import { useCallback, useEffect, useRef, useState, type FocusEvent, type PointerEvent } from 'react';
import { invokeCommand } from '../bridge/invoke';
import { sortSessionsByActivity, type SessionSummary } from '../sessions/session_order';

const MAX_ENTRIES = 6;
const CLOSE_DELAY_MS = 120;
const PREVIEW_WIDTH_ROOM = 280;
const PREVIEW_HEIGHT_ROOM = 250;

export interface SessionPreviewState {
  items: SessionSummary[];
  open: boolean;
  position: { left: number; top: number };
}

/**
 * The recent-sessions preview of the sidebar's sessions item: opened by
 * pointer or focus, filled from the session list, closed 120 ms after the
 * pointer or focus leaves unless it comes back. Late answers are dropped.
 */
export function useSessionPreview(enabled: boolean) {
  const [state, setState] = useState<SessionPreviewState>({ items: [], open: false, position: { left: 8, top: 8 } });
  const request = useRef(0);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const isOpen = useRef(false);
  isOpen.current = state.open;

  const cancelClose = useCallback(() => {
    if (closeTimer.current !== null) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  }, []);

  useEffect(() => cancelClose, [cancelClose]);

  const openAt = useCallback(
    (x: number, y: number) => {
      if (!enabled) return;
      cancelClose();
      if (isOpen.current) return;
      request.current += 1;
      const mine = request.current;
      const left = Math.max(8, Math.min(x + 14, window.innerWidth - PREVIEW_WIDTH_ROOM));
      const top = Math.max(8, Math.min(y - 12, window.innerHeight - PREVIEW_HEIGHT_ROOM));
      setState({ items: [], open: false, position: { left, top } });
      invokeCommand<SessionSummary[]>('session_list').then(
        (sessions) => {
          if (mine !== request.current) return;
          const items = sortSessionsByActivity(Array.isArray(sessions) ? sessions : []);
          setState((previous) => ({ ...previous, items, open: items.length > 0 }));
        },
        () => {
          if (mine === request.current) setState((previous) => ({ ...previous, open: false }));
        },
      );
    },
    [enabled, cancelClose],
  );

  const leave = useCallback(() => {
    request.current += 1;
    cancelClose();
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      setState((previous) => ({ ...previous, open: false }));
    }, CLOSE_DELAY_MS);
  }, [cancelClose]);

  /** Closes at once and drops any answer under way. */
  const close = useCallback(() => {
    cancelClose();
    request.current += 1;
    setState((previous) => ({ ...previous, open: false }));
  }, [cancelClose]);

  const itemHandlers = {
    onPointerEnter: (event: PointerEvent<HTMLElement>) => openAt(event.clientX, event.clientY),
    onPointerLeave: leave,
    onFocus: (event: FocusEvent<HTMLElement>) => {
      if (event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget)) return;
      if (event.relatedTarget instanceof Element && event.relatedTarget.closest('.session-nav-preview')) return;
      const box = event.currentTarget.getBoundingClientRect();
      openAt(box.left + Math.min(box.width - 12, 100), box.top + box.height / 2);
    },
    onBlur: (event: FocusEvent<HTMLElement>) => {
      const next = event.relatedTarget;
      if (next instanceof Element && (event.currentTarget.contains(next) || next.closest('.session-nav-preview'))) return;
      leave();
    },
  };

  return { state, itemHandlers, cancelClose, leave, close };
}

export interface SessionPreviewProps {
  state: SessionPreviewState;
  onPointerEnter: () => void;
  onLeave: () => void;
  onOpenSession: (session: SessionSummary) => void;
  sessionsItem: HTMLElement | null;
}

export function SessionPreview({ state, onPointerEnter, onLeave, onOpenSession, sessionsItem }: SessionPreviewProps) {
  if (!state.open) return null;
  const onBlur = (event: FocusEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (next instanceof Node && (event.currentTarget.contains(next) || sessionsItem?.contains(next))) return;
    onLeave();
  };
  return (
    <div
      className="session-nav-preview"
      role="region"
      aria-label="最近会话"
      style={{ left: state.position.left, top: state.position.top }}
      onPointerEnter={onPointerEnter}
      onPointerLeave={onLeave}
      onBlur={onBlur}
    >
      {state.items.slice(0, MAX_ENTRIES).map((session) => (
        <button type="button" key={session.sessionId} className="session-nav-preview-item" onClick={() => onOpenSession(session)}>
          <span className={`status-dot${session.status === 'running' ? ' running' : ''}`} aria-hidden="true" />
          <span className="session-nav-preview-name">{session.sessionName || session.sessionId}</span>
        </button>
      ))}
    </div>
  );
}

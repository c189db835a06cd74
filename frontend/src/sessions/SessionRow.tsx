import type { KeyboardEvent } from 'react';
import { NO_SYSTEM_TERMINAL_TEXT } from '../settings/terminal_availability';
import { sessionActivityTime } from './session_order';
import type { SessionRecord } from './session_record';
import { directoryLabel, sessionAttachLabel, sessionOpenTitle, sessionStatusClass, sessionStatusLabel } from './session_text';

export interface RowError {
  sessionId: string;
  mode: 'app' | 'terminal';
  message: string;
}

export interface SessionRowProps {
  session: SessionRecord;
  agentLabel: string;
  busyAction: string | null;
  rowError: RowError | null;
  /** The row's Agent can start sessions (a new one in the same folder). */
  canStartHere: boolean;
  /** A terminal program is installed: false disables opening in one, null is unknown. */
  systemTerminalAvailable: boolean | null;
  onOpen: (mode: 'app' | 'terminal') => void;
  onStop: () => void;
  onRename: () => void;
  onOpenDirectory: () => void;
  onNewHere: () => void;
  onDismissError: () => void;
}

const PROGRESS: Readonly<Record<string, string>> = {
  stop: '正在停止会话…',
  bind: '正在连接所选会话…',
  app: '正在打开会话…',
  terminal: '正在打开会话…',
};

function activityText(session: SessionRecord): string {
  const time = sessionActivityTime(session);
  return time > 0 ? new Date(time).toLocaleString('zh-CN', { hour12: false }) : '—';
}

/** One session of the list; a click, Enter or Space opens it in the window. */
export function SessionRow(props: SessionRowProps) {
  const { session, busyAction, rowError } = props;
  const running = session.status === 'running';
  const anyBusy = busyAction !== null;
  const ownAction = busyAction?.startsWith(`${session.sessionId}:`) ? busyAction.slice(session.sessionId.length + 1) : null;
  const directory = session.workingDirectory ?? '';
  const openDisabled = anyBusy || session.status === 'stopping';
  const noTerminal = props.systemTerminalAvailable === false;
  const noTerminalTitle = noTerminal ? NO_SYSTEM_TERMINAL_TEXT : undefined;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    if (!openDisabled) props.onOpen('app');
  };
  const stopClick = (run: () => void) => (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    run();
  };
  return (
    <div
      className="session-row"
      role="button"
      tabIndex={0}
      aria-label={session.sessionName || session.sessionId}
      data-session-id={session.sessionId}
      onClick={() => !openDisabled && props.onOpen('app')}
      onKeyDown={onKeyDown}
    >
      {ownAction && PROGRESS[ownAction] ? (
        <p className="session-row-progress">{PROGRESS[ownAction]}</p>
      ) : (
        rowError && (
          <p className="info-strip error-strip session-row-error" onClick={(event) => event.stopPropagation()}>
            {rowError.message}
            <button
              type="button"
              className="button link"
              title={rowError.mode === 'terminal' ? noTerminalTitle : undefined}
              disabled={anyBusy || (rowError.mode === 'terminal' && noTerminal)}
              onClick={() => props.onOpen(rowError.mode)}
            >
              重试
            </button>
            <button type="button" className="icon-button" aria-label="关闭会话错误提示" onClick={props.onDismissError}>
              ×
            </button>
          </p>
        )
      )}
      <span className="session-cell session-name-cell">
        <span className={`status-dot ${sessionStatusClass(session.status)}`} aria-hidden="true" />
        <span className="session-name" title={session.sessionName || session.sessionId}>
          {session.sessionName || session.sessionId}
        </span>
        <button type="button" className="icon-button" title="修改会话名称" aria-label="修改会话名称" disabled={anyBusy} onClick={stopClick(props.onRename)}>
          ✎
        </button>
        <span className="session-directory" title={directory || '本地会话'}>
          {directoryLabel(directory)}
        </span>
        <button
          type="button"
          className="icon-button"
          title="在同一目录新建会话"
          aria-label="在同一目录新建会话"
          disabled={anyBusy || directory === '' || !props.canStartHere}
          onClick={stopClick(props.onNewHere)}
        >
          +
        </button>
        <button type="button" className="icon-button" title="打开工作目录" aria-label="打开工作目录" disabled={anyBusy || directory === ''} onClick={stopClick(props.onOpenDirectory)}>
          ⌂
        </button>
      </span>
      <span className="session-cell">{props.agentLabel}</span>
      <span className="session-cell session-status-cell">
        <span className={`status-badge ${sessionStatusClass(session.status)}`}>{sessionStatusLabel(session.status)}</span>
        <span className="session-attach muted">{sessionAttachLabel(session)}</span>
      </span>
      <span className="session-cell">{activityText(session)}</span>
      <span className="session-cell session-actions">
        {running ? (
          <button type="button" className="button secondary" disabled={anyBusy} onClick={stopClick(props.onStop)}>
            停止
          </button>
        ) : (
          <button type="button" className="button secondary" disabled={openDisabled} onClick={stopClick(() => props.onOpen('app'))}>
            启动
          </button>
        )}
        <button type="button" className="button secondary" title={sessionOpenTitle(session, 'app')} disabled={openDisabled} onClick={stopClick(() => props.onOpen('app'))}>
          在应用内打开
        </button>
        {/* The wrapper carries the reason (a disabled button shows no tooltip) and keeps a click on it from opening the row. */}
        <span className="button-tooltip" title={noTerminalTitle} onClick={(event) => event.stopPropagation()}>
          <button
            type="button"
            className="button secondary"
            title={noTerminalTitle ?? sessionOpenTitle(session, 'terminal')}
            disabled={openDisabled || noTerminal}
            onClick={stopClick(() => props.onOpen('terminal'))}
          >
            在独立终端打开
          </button>
        </span>
      </span>
    </div>
  );
}

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { invokeCommand } from '../bridge/invoke';
import { reportUiFailure } from '../diagnostics/record';
import { agentName } from '../sessions/session_agents';
import { useObservable } from '../ui/observable';
import { catalogStore } from '../workbench/services';
import { StopSessionDialog } from '../sessions/StopSessionDialog';
import { listAllSessions, openSessionDirectory, renameSession, stopSession } from '../sessions/session_commands';
import type { SessionRecord } from '../sessions/session_record';
import { sessionErrorText } from '../sessions/session_text';
import { NO_SYSTEM_TERMINAL_TEXT, useSystemTerminalAvailable } from '../settings/terminal_availability';
import { DISPLAY_LAYOUT_EVENT, terminalFontSize } from '../shell/display_layout';
import { blinkWhileActive } from './cursor_blink';
import { SessionStream, type Connection } from './session_stream';
import { setUpSessionTerminal } from './session_terminal';
import { terminalOptions } from './terminal_options';
import { TerminalWriter } from './terminal_writer';
import './terminal.css';

export interface TerminalViewProps {
  session: SessionRecord;
  onBack: () => void;
  onOpenSystemTerminal: (session: SessionRecord) => void;
  onStatus: (session: SessionRecord) => void;
}

const MIN_FIT_PIXELS = 20;
const FIT_DELAYS_MS = [120, 360];

/** Scrolls locally on PageUp / PageDown; everything else reaches the session. */
function pageKeyHandler(terminal: Terminal) {
  return (event: KeyboardEvent): boolean => {
    if (event.key !== 'PageUp' && event.key !== 'PageDown') return true;
    if (event.altKey || event.ctrlKey || event.metaKey) return true;
    if (event.type === 'keydown') terminal.scrollPages(event.key === 'PageUp' ? -1 : 1);
    return false;
  };
}

function statusText(connection: Connection, connectionError: string, session: SessionRecord): string {
  switch (connection) {
    case 'live':
      return '运行中';
    case 'connecting':
      return '正在连接';
    case 'closed':
      return session.status === 'running' ? '终端已关闭' : 'Agent 已停止';
    case 'error':
      return connectionError.includes('其他窗口') ? '已在其他窗口打开' : '连接已断开';
  }
}

/** One session in the window's terminal, with its header. */
export default function TerminalView({ session, onBack, onOpenSystemTerminal, onStatus }: TerminalViewProps) {
  const sessionId = session.sessionId;
  const agentId = session.agentId ?? '';
  const agentLabel = agentName(useObservable(catalogStore.state).catalog, agentId);
  const [connection, setConnection] = useState<Connection>('connecting');
  const [connectionError, setConnectionError] = useState('');
  const [editingName, setEditingName] = useState(false);
  const [confirmingStop, setConfirmingStop] = useState(false);
  const [nameDraft, setNameDraft] = useState(session.sessionName ?? '');
  const [busy, setBusy] = useState(false);
  const [headerError, setHeaderError] = useState('');
  const element = useRef<HTMLDivElement>(null);
  const terminalAvailable = useSystemTerminalAvailable();
  const latest = useRef({ session, onStatus });
  latest.current = { session, onStatus };

  useEffect(() => {
    if (!editingName) setNameDraft(session.sessionName ?? '');
  }, [session.sessionName, editingName]);

  useEffect(() => {
    const host = element.current;
    if (!host) return;
    let disposed = false;
    const terminal = new Terminal(terminalOptions(terminalFontSize()));
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    let parserErrorReported = false;
    setUpSessionTerminal(terminal, (error) => {
      // Once per view: a program repeating the sequence must not flood the reports.
      if (parserErrorReported) return;
      parserErrorReported = true;
      void reportUiFailure('session-terminal-output', error, { errorStage: 'output', sessionId, agentId });
    });
    terminal.open(host);
    terminal.attachCustomKeyEventHandler(pageKeyHandler(terminal));
    const blink = blinkWhileActive(terminal);

    const fitTerminal = () => {
      if (disposed || host.clientWidth < MIN_FIT_PIXELS || host.clientHeight < MIN_FIT_PIXELS) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      invokeCommand('session_resize', { sessionId, cols: terminal.cols, rows: terminal.rows }).catch((error) => {
        void reportUiFailure('session-terminal-resize', error, { errorStage: 'resize', sessionId, agentId });
      });
    };

    const refreshStatus = () => {
      listAllSessions().then(
        (sessions) => {
          if (disposed) return;
          const found = sessions.find((entry) => entry.sessionId === sessionId);
          latest.current.onStatus(found ?? { ...latest.current.session, status: 'exited' });
        },
        (error) => {
          void reportUiFailure('session-terminal-status', error, { errorStage: 'status', sessionId, agentId });
          if (!disposed) latest.current.onStatus({ ...latest.current.session, status: 'running' });
        },
      );
    };

    const output = new TerminalWriter(terminal);
    const stream = new SessionStream({
      sessionId,
      agentId,
      write: (bytes) => output.write(bytes),
      setInputEnabled: (enabled) => {
        terminal.options.disableStdin = !enabled;
      },
      onConnection: (next, error) => {
        if (disposed) return;
        setConnection(next);
        setConnectionError(error);
      },
      refreshStatus,
    });
    const inputs = [terminal.onData((text) => stream.send(text)), terminal.onBinary((text) => stream.sendBytes(Uint8Array.from(text, (ch) => ch.charCodeAt(0))))];

    let frame = requestAnimationFrame(() => {
      fitTerminal();
      terminal.focus();
      frame = requestAnimationFrame(fitTerminal);
    });
    const timers = FIT_DELAYS_MS.map((delay) => setTimeout(fitTerminal, delay));
    const observer = new ResizeObserver(fitTerminal);
    observer.observe(host);
    void document.fonts?.ready.then(fitTerminal);
    const onLayout = () => {
      terminal.options.fontSize = terminalFontSize();
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(fitTerminal);
    };
    window.addEventListener(DISPLAY_LAYOUT_EVENT, onLayout);

    stream.connect();
    return () => {
      disposed = true;
      stream.dispose();
      output.dispose();
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
      observer.disconnect();
      window.removeEventListener(DISPLAY_LAYOUT_EVENT, onLayout);
      inputs.forEach((input) => input.dispose());
      blink.dispose();
      terminal.dispose();
    };
  }, [sessionId, agentId]);

  const runHeaderAction = async (action: () => Promise<void>, operation: string, errorStage: string, fallback: string) => {
    setBusy(true);
    setHeaderError('');
    try {
      await action();
    } catch (error) {
      void reportUiFailure(operation, error, { errorStage, sessionId, agentId });
      setHeaderError(sessionErrorText(error, fallback));
    } finally {
      setBusy(false);
    }
  };

  const saveName = (event: FormEvent) => {
    event.preventDefault();
    const name = nameDraft.trim();
    if (name === '') {
      setHeaderError('请输入会话名称');
      return;
    }
    if (name === (session.sessionName ?? '')) {
      setEditingName(false);
      return;
    }
    void runHeaderAction(
      async () => {
        onStatus(await renameSession(sessionId, name));
        setEditingName(false);
      },
      'session-terminal-rename',
      'rename',
      '会话重命名失败',
    );
  };

  const stop = () =>
    runHeaderAction(
      async () => {
        onStatus(await stopSession(sessionId));
        onBack();
      },
      'session-terminal-stop',
      'stop',
      '停止会话失败',
    );

  const openDirectory = () =>
    runHeaderAction(() => openSessionDirectory(sessionId), 'session-terminal-open-directory', 'open-directory', '无法打开工作目录');

  return (
    <section className="session-workspace" aria-label={session.sessionName || sessionId}>
      <header className="session-workspace-header">
        <button type="button" className="icon-button" title="返回会话列表" aria-label="返回会话列表" onClick={onBack}>
          ←
        </button>
        <div className="session-workspace-title">
          {editingName ? (
            <form className="session-name-form" onSubmit={saveName}>
              <input
                aria-label="会话名称"
                maxLength={120}
                autoFocus
                value={nameDraft}
                onChange={(event) => setNameDraft(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key !== 'Escape') return;
                  setNameDraft(session.sessionName ?? '');
                  setEditingName(false);
                }}
              />
              <button type="submit" className="button primary" disabled={busy || nameDraft.trim() === ''}>
                保存名称
              </button>
              <button type="button" className="button secondary" onClick={() => setEditingName(false)}>
                取消修改
              </button>
            </form>
          ) : (
            <div className="session-workspace-name">
              <h2 title={session.sessionName || sessionId}>{session.sessionName || sessionId}</h2>
              <button type="button" className="icon-button" title="修改会话名称" aria-label="修改会话名称" onClick={() => setEditingName(true)}>
                ✎
              </button>
            </div>
          )}
          <p className="session-workspace-status" title={`${agentLabel} · ${statusText(connection, connectionError, session)}`}>
            {agentLabel} · {statusText(connection, connectionError, session)}
          </p>
        </div>
        <div className="header-actions">
          <button type="button" className="button secondary" disabled={busy || !session.workingDirectory} onClick={() => void openDirectory()}>
            打开目录
          </button>
          <span className="button-tooltip" title={terminalAvailable === false ? NO_SYSTEM_TERMINAL_TEXT : undefined}>
            <button
              type="button"
              className="button secondary"
              disabled={terminalAvailable === false}
              onClick={() => onOpenSystemTerminal(session)}
            >
              在系统终端打开
            </button>
          </span>
          {session.status === 'running' && (
            <button type="button" className="button danger" title="停止会话" disabled={busy} onClick={() => setConfirmingStop(true)}>
              停止会话
            </button>
          )}
        </div>
      </header>
      {connection === 'error' && connectionError !== '' && <p className="info-strip error-strip session-terminal-error">{connectionError}</p>}
      {headerError !== '' && <p className="info-strip error-strip session-terminal-error">{headerError}</p>}
      <div className="session-xterm" ref={element} />
      {confirmingStop && (
        <StopSessionDialog name={session.sessionName || sessionId} onStop={() => void stop()} onClose={() => setConfirmingStop(false)} />
      )}
    </section>
  );
}

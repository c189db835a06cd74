import { invokeCommand } from '../bridge/invoke';
import { desktopShell, type ChannelRef } from '../bridge/shell';
import { reportUiFailure } from '../diagnostics/record';
import { isRecord } from '../diagnostics/text';
import { recordSessionFailure } from '../sessions/session_commands';
import { isTransientConnectionError, sessionErrorText } from '../sessions/session_text';
import { decodeBase64, encodeBase64 } from './base64';

// One session's in-window stream: the desktop's output channel written into
// the terminal, typed input sent in order once the stream is live, and
// reconnects after transient failures. Every stream start is an attempt;
// events and answers of a superseded attempt are ignored.

export type Connection = 'connecting' | 'live' | 'closed' | 'error';

export const RECONNECT_DELAY_MS = 800;

export interface StreamTarget {
  sessionId: string;
  agentId: string;
  /** Writes output bytes to the terminal. */
  write(bytes: Uint8Array): void;
  /** Lets the terminal accept input or not. */
  setInputEnabled(enabled: boolean): void;
  onConnection(connection: Connection, errorText: string): void;
  /** Reads the session's record again (after "closed" or a failure). */
  refreshStatus(): void;
}

interface Gate {
  promise: Promise<void>;
  open: () => void;
}

function newGate(): Gate {
  let open = () => {};
  const promise = new Promise<void>((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

export class SessionStream {
  private disposed = false;
  private attempt = 0;
  private inputAllowed = true;
  private inputChain: Promise<void> = Promise.resolve();
  private readyGate = newGate();
  private closeStream: () => void = () => {};
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private live = false;

  constructor(private readonly target: StreamTarget) {}

  connect(): void {
    if (this.disposed) return;
    const attempt = ++this.attempt;
    this.live = false;
    this.target.onConnection('connecting', '');
    const shell = desktopShell();
    const current = () => !this.disposed && attempt === this.attempt;
    let channel: ChannelRef | null = null;
    const onEvent = (message: unknown) => {
      if (current()) this.handleEvent(message);
    };
    channel = shell ? shell.channel(onEvent) : null;
    const forgetChannel = () => {
      if (channel) shell?.closeChannel(channel);
      channel = null;
    };
    invokeCommand<unknown>('session_stream_start', { sessionId: this.target.sessionId, onEvent: channel ?? undefined }).then(
      (streamId) => {
        const close = () => {
          forgetChannel();
          void invokeCommand('session_stream_close', { streamId }).catch(() => {});
        };
        if (!current()) close();
        else this.closeStream = close;
      },
      (error) => {
        forgetChannel();
        if (!current()) return;
        if (isTransientConnectionError(error)) this.scheduleReconnect();
        else this.fail(error, '无法连接会话，请返回列表后重试');
      },
    );
  }

  /** Queues typed text; it is sent after everything typed before it, once the stream is live. */
  send(text: string): void {
    this.sendBytes(new TextEncoder().encode(text));
  }

  sendBytes(bytes: Uint8Array): void {
    if (!this.inputAllowed || this.disposed) return;
    const data = encodeBase64(bytes);
    const send = async () => {
      await this.readyGate.promise;
      if (this.disposed) return;
      try {
        await invokeCommand('session_write', { sessionId: this.target.sessionId, data });
      } catch (error) {
        void reportUiFailure('session-terminal-input', error, { errorStage: 'input', sessionId: this.target.sessionId, agentId: this.target.agentId });
        if (isTransientConnectionError(error)) this.scheduleReconnect();
        else this.fail(error, '会话输入失败，请重新打开会话');
      }
    };
    this.inputChain = this.inputChain.then(send, send);
  }

  dispose(): void {
    this.disposed = true;
    this.attempt += 1;
    this.closeCurrent();
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private handleEvent(message: unknown): void {
    const event = isRecord(message) ? message : {};
    switch (event.type) {
      case 'data':
        if (typeof event.data === 'string') this.writeOutput(event.data);
        this.markLive();
        return;
      case 'closed':
        this.stopInput();
        this.target.onConnection('closed', '');
        this.target.refreshStatus();
        return;
      case 'error': {
        const text = typeof event.message === 'string' ? event.message : '';
        if (isTransientConnectionError(text)) {
          this.scheduleReconnect();
        } else {
          this.fail(text, '会话连接已断开，请重新打开会话');
          this.target.refreshStatus();
        }
        return;
      }
    }
  }

  private writeOutput(data: string): void {
    let bytes: Uint8Array;
    try {
      bytes = decodeBase64(data);
    } catch {
      return; // not base64: nothing the terminal could show
    }
    this.target.write(bytes);
  }

  private markLive(): void {
    if (this.live) return;
    this.live = true;
    this.inputAllowed = true;
    this.target.setInputEnabled(true);
    this.readyGate.open();
    this.target.onConnection('live', '');
  }

  private stopInput(): void {
    this.live = false;
    this.inputAllowed = false;
    this.target.setInputEnabled(false);
    this.readyGate = newGate();
  }

  private closeCurrent(): void {
    const close = this.closeStream;
    this.closeStream = () => {};
    close();
  }

  private scheduleReconnect(): void {
    if (this.disposed || this.reconnectTimer !== null) return;
    this.attempt += 1;
    this.live = false;
    this.readyGate = newGate();
    this.target.onConnection('connecting', '');
    this.closeCurrent();
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, RECONNECT_DELAY_MS);
  }

  private fail(error: unknown, fallback: string): void {
    this.stopInput();
    recordSessionFailure({
      agentId: this.target.agentId,
      sessionId: this.target.sessionId,
      operation: 'session-attach-app',
      errorClass: 'session_attach_failed',
      errorStage: 'stream',
      fallback,
      error,
    });
    this.target.onConnection('error', sessionErrorText(error, fallback));
  }
}

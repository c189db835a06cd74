import type { ChannelRef, OrvaneShell } from '../bridge/shell';

export interface ShellCall {
  command: string;
  args?: Record<string, unknown>;
}

type Answer = (args?: Record<string, unknown>) => unknown;

/**
 * An in-memory desktop shell: answers from a table, rejects with text, logs
 * calls; keeps a daemon key-value state; window operations answer from their
 * own table.
 */
export class StubShell implements OrvaneShell {
  readonly calls: ShellCall[] = [];
  readonly windowCalls: ShellCall[] = [];
  readonly daemonState = new Map<string, unknown>();
  private readonly answers = new Map<string, Answer>();
  private readonly windowAnswers = new Map<string, Answer>();
  platformApiUrl?: string;

  constructor() {
    this.answer('daemon_state_get', (args) => this.daemonState.get(String(args?.key)) ?? null);
    this.answer('daemon_state_put', (args) => {
      if (args?.value === null) this.daemonState.delete(String(args?.key));
      else this.daemonState.set(String(args?.key), structuredClone(args?.value));
      return null;
    });
  }

  answerWindow(operation: string, answer: Answer): this {
    this.windowAnswers.set(operation, answer);
    return this;
  }

  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  reject(command: string, text: string): this {
    return this.answer(command, () => {
      throw text;
    });
  }

  callsOf(command: string): ShellCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  async invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const answer = this.answers.get(command);
    return answer ? answer(args) : null;
  }

  channel(): ChannelRef {
    return { __orvaneChannel: 1 };
  }

  closeChannel(): void {}

  async window(operation: string, args?: Record<string, unknown>): Promise<unknown> {
    this.windowCalls.push({ command: operation, args });
    const answer = this.windowAnswers.get(operation);
    return answer ? answer(args) : null;
  }

  private readonly listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  private nextListener = 1;

  async listen(event: string, handler: (payload: unknown) => void): Promise<number> {
    const id = this.nextListener++;
    this.listeners.set(id, { event, handler });
    return id;
  }

  async unlisten(id: number): Promise<void> {
    this.listeners.delete(id);
  }

  emitWindowEvent(event: string, payload: unknown = {}): void {
    for (const listener of [...this.listeners.values()]) if (listener.event === event) listener.handler(payload);
  }

  listenerCount(): number {
    return this.listeners.size;
  }

  install(): this {
    window.__ORVANE_SHELL__ = this;
    return this;
  }
}

export function removeShell(): void {
  delete window.__ORVANE_SHELL__;
}

/** Lets every settled promise callback run. */
export async function flushPromises(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

import type { ChannelRef, OrvaneShell } from '../bridge/shell';

export interface ShellCall {
  command: string;
  args?: Record<string, unknown>;
}

type Answer = (args?: Record<string, unknown>) => unknown;

/** An in-memory desktop shell: answers from a table, rejects with text, logs calls. */
export class StubShell implements OrvaneShell {
  readonly calls: ShellCall[] = [];
  private readonly answers = new Map<string, Answer>();
  platformApiUrl?: string;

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

  async window(): Promise<unknown> {
    return null;
  }

  async listen(): Promise<number> {
    return 1;
  }

  async unlisten(): Promise<void> {}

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

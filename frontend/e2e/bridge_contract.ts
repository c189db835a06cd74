import { expect, it } from 'vitest';
import type {} from '../src/bridge/shell';

/** Runs a function in the page and answers its (awaited) JSON result: Playwright or WebDriver. */
export type Evaluate = <R, A>(fn: (arg: A) => R | Promise<R>, arg: A) => Promise<R>;

/**
 * What the page relies on of window.__ORVANE_SHELL__, checked against any
 * shell: the fake one in Chromium and the real desktop. A target supplies a
 * page with the shell and the means to make the desktop answer.
 */
export interface ShellTarget {
  evaluate: Evaluate;
  /** A command that answers a JSON object. */
  valueCommand: { name: string; args?: Record<string, unknown>; check(value: unknown): void };
  /** A command call that fails with a known text. */
  failingCommand: { name: string; args?: Record<string, unknown>; text: string };
  /** Runs a command that sends `count` messages on the channel in `argKey`, then answers. */
  channelCommand?: { name: string; argKey: string; args?: Record<string, unknown>; count: number };
  /** Makes the desktop emit a window event, or undefined where only the window can. */
  emitWindowEvent?(event: string, payload: unknown): Promise<unknown>;
}

type Settled = { ok: boolean; value?: unknown; error?: unknown; errorType?: string };

function invokeInPage(evaluate: Evaluate, name: string, args?: Record<string, unknown>): Promise<Settled> {
  return evaluate(
    async ([n, a]) => {
      try {
        return { ok: true, value: await window.__ORVANE_SHELL__!.invoke(n, a ?? undefined) };
      } catch (error) {
        return { ok: false, error, errorType: typeof error };
      }
    },
    [name, args ?? null] as [string, Record<string, unknown> | null],
  );
}

export function defineBridgeContract(target: ShellTarget): void {
  it('invoke resolves with the command value', async () => {
    const { name, args, check } = target.valueCommand;
    const settled = await invokeInPage(target.evaluate, name, args);
    expect(settled.ok).toBe(true);
    check(settled.value);
  });

  it('invoke rejects with the plain error text', async () => {
    const { name, args, text } = target.failingCommand;
    expect(await invokeInPage(target.evaluate, name, args)).toEqual({ ok: false, error: text, errorType: 'string' });
  });

  it('a name in another letter case is not found', async () => {
    const name = target.valueCommand.name.toUpperCase();
    expect(await invokeInPage(target.evaluate, name)).toEqual({ ok: false, error: `Command ${name} not found`, errorType: 'string' });
  });

  it('a window operation outside the allowed ones is refused, an allowed one answers', async () => {
    const outcome = await target.evaluate(async () => {
      const shell = window.__ORVANE_SHELL__!;
      const refused = await shell.window('close').then(
        () => 'resolved',
        (error: unknown) => error,
      );
      const size = await shell.window('inner_size');
      return { refused, size };
    }, null);
    expect(outcome.refused).toBe('Window operation close not allowed');
    expect(outcome.size).toMatchObject({ width: expect.any(Number), height: expect.any(Number) });
  });

  it('channel messages arrive in the order sent', async (context) => {
    const command = target.channelCommand;
    if (!command) return context.skip();
    const received = await target.evaluate(async ({ name, argKey, args, count }) => {
      const shell = window.__ORVANE_SHELL__!;
      const messages: unknown[] = [];
      let done: () => void = () => {};
      const all = new Promise<void>((resolve) => (done = resolve));
      const ref = shell.channel((message) => {
        messages.push(message);
        if (messages.length === count) done();
      });
      await shell.invoke(name, { ...(args ?? {}), [argKey]: ref });
      await all;
      shell.closeChannel(ref);
      return messages;
    }, command);
    expect(received).toEqual(Array.from({ length: command.count }, (_, i) => ({ seq: i })));
  });

  it('listen delivers window events until unlisten', async (context) => {
    if (!target.emitWindowEvent) return context.skip();
    const { evaluate } = target;
    const id = await evaluate(async () => {
      const w = window as unknown as { __events: unknown[] };
      w.__events = [];
      return window.__ORVANE_SHELL__!.listen('resized', (payload) => w.__events.push(payload));
    }, null);
    await target.emitWindowEvent('resized', { width: 900, height: 600 });
    await evaluate((listener) => window.__ORVANE_SHELL__!.unlisten(listener), id);
    await target.emitWindowEvent('resized', { width: 901, height: 601 });
    expect(await evaluate(() => (window as unknown as { __events: unknown[] }).__events, null)).toEqual([{ width: 900, height: 600 }]);
    const refused = await evaluate(() => window.__ORVANE_SHELL__!.listen('close-requested', () => {}).catch((e: unknown) => e), null);
    expect(refused).toBe('Window event close-requested not allowed');
  });
}

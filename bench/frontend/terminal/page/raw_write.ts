// Plain term.write of the benchmark's bytes into a terminal made with the
// view's options: the reference the view's figures are reported beside.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import { terminalOptions } from '../../../../frontend/src/terminal/terminal_options';
import { PENDING_LIMIT_BYTES, TerminalWriter } from '../../../../frontend/src/terminal/terminal_writer';

export function newTerminal(host: HTMLElement): Terminal {
  host.replaceChildren();
  const terminal = new Terminal(terminalOptions(13));
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  terminal.open(host);
  fit.fit();
  return terminal;
}

/** Resolves on a later task (after what is queued, without a timer's clamp). */
export const nextTask = (() => {
  const channel = new MessageChannel();
  const queue: (() => void)[] = [];
  channel.port1.onmessage = () => queue.shift()?.();
  return () =>
    new Promise<void>((resolve) => {
      queue.push(resolve);
      channel.port2.postMessage(0);
    });
})();

/** Plain term.write calls, waiting for xterm's callback whenever the same bound of unparsed bytes is reached. */
export async function rawRun(chunks: Uint8Array[], host: HTMLElement): Promise<number> {
  const terminal = newTerminal(host);
  const start = performance.now();
  let pending = 0;
  let drained: (() => void) | null = null;
  for (const chunk of chunks) {
    if (pending >= PENDING_LIMIT_BYTES) await new Promise<void>((resolve) => (drained = resolve));
    pending += chunk.length;
    terminal.write(chunk, () => {
      pending -= chunk.length;
      if (pending < PENDING_LIMIT_BYTES) drained?.();
    });
  }
  await new Promise<void>((resolve) => terminal.write(new Uint8Array(0), resolve));
  const ms = performance.now() - start;
  terminal.dispose();
  return ms;
}

/** Raw writes delivered as the view gets them: one chunk per task, through the same bound. */
export async function rawPerTaskRun(chunks: Uint8Array[], host: HTMLElement): Promise<number> {
  const terminal = newTerminal(host);
  const start = performance.now();
  let finish!: (ms: number) => void;
  const finished = new Promise<number>((resolve) => (finish = resolve));
  const output = new TerminalWriter(terminal);
  for (let index = 0; index < chunks.length; index += 1) {
    output.write(chunks[index], index === chunks.length - 1 ? () => finish(performance.now() - start) : undefined);
    await nextTask();
  }
  const ms = await finished;
  terminal.dispose();
  return ms;
}

// Plain term.write of the benchmark's bytes into a terminal made with the
// view's options: the reference the view's figures are reported beside.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import { terminalOptions } from '../../../../frontend/src/terminal/terminal_options';
import { PENDING_LIMIT_BYTES } from '../../../../frontend/src/terminal/terminal_writer';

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

/** Plain term.write calls that wait for xterm's callback whenever the view's bound of unparsed bytes is reached. */
function boundedWrites(terminal: Terminal) {
  let pending = 0;
  let drained: (() => void) | null = null;
  return async (chunk: Uint8Array) => {
    if (pending >= PENDING_LIMIT_BYTES) await new Promise<void>((resolve) => (drained = resolve));
    pending += chunk.length;
    terminal.write(chunk, () => {
      pending -= chunk.length;
      if (pending < PENDING_LIMIT_BYTES) drained?.();
    });
  };
}

/** Raw writes of every chunk, `between` after each, timed to xterm's callback for the last. */
async function timedRaw(chunks: Uint8Array[], host: HTMLElement, between: () => Promise<void>): Promise<number> {
  const terminal = newTerminal(host);
  const start = performance.now();
  const write = boundedWrites(terminal);
  for (const chunk of chunks) {
    await write(chunk);
    await between();
  }
  await new Promise<void>((resolve) => terminal.write(new Uint8Array(0), resolve));
  const ms = performance.now() - start;
  terminal.dispose();
  return ms;
}

/** Raw writes of every chunk in one go (as far as the bound lets them). */
export const rawRun = (chunks: Uint8Array[], host: HTMLElement) => timedRaw(chunks, host, async () => {});

/** Raw writes delivered as the view gets them, one chunk per task, with none of the view's gathering. */
export const rawPerTaskRun = (chunks: Uint8Array[], host: HTMLElement) => timedRaw(chunks, host, nextTask);

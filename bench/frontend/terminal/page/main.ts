// Throughput of the terminal view's stream path beside a raw term.write of the
// same bytes in the same browser. The view path is the page's own: a shell
// channel delivering base64 "data" events one task each, the session stream
// decoding them and writing into a terminal made with the view's options.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { encodeBase64, decodeBase64 } from '../../../../frontend/src/terminal/base64';
import { SessionStream } from '../../../../frontend/src/terminal/session_stream';
import { terminalOptions } from '../../../../frontend/src/terminal/terminal_options';
import { PENDING_LIMIT_BYTES, TerminalWriter } from '../../../../frontend/src/terminal/terminal_writer';

const CHUNK = 16 * 1024;
const COLOURS = [31, 32, 33, 34, 35, 36, 91, 92, 93, 94, 95, 96];

/** Coloured lines, cut into 16 KiB chunks. */
function colouredChunks(totalBytes: number): Uint8Array[] {
  const encoder = new TextEncoder();
  const all = new Uint8Array(totalBytes);
  let at = 0;
  for (let line = 0; at < totalBytes; line += 1) {
    const colour = COLOURS[line % COLOURS.length];
    const text = encoder.encode(`\x1b[${colour}m${String(line).padStart(8, '0')} \x1b[1mbuild\x1b[22m step ok: src/module_${line % 97}.ts compiled in ${line % 1000} ms\x1b[0m\r\n`);
    const room = Math.min(text.length, totalBytes - at);
    all.set(text.subarray(0, room), at);
    at += room;
  }
  const chunks: Uint8Array[] = [];
  for (let i = 0; i < totalBytes; i += CHUNK) chunks.push(all.subarray(i, Math.min(i + CHUNK, totalBytes)));
  return chunks;
}

function newTerminal(id: string): Terminal {
  const host = document.getElementById(id)!;
  host.replaceChildren();
  const terminal = new Terminal(terminalOptions(13));
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  terminal.open(host);
  fit.fit();
  return terminal;
}

const nextTask = (() => {
  const channel = new MessageChannel();
  const queue: (() => void)[] = [];
  channel.port1.onmessage = () => queue.shift()?.();
  return () =>
    new Promise<void>((resolve) => {
      queue.push(resolve);
      channel.port2.postMessage(0);
    });
})();

async function viewRun(events: string[], totalBytes: number): Promise<number> {
  const terminal = newTerminal('view');
  let onMessage: (message: unknown) => void = () => {};
  (window as any).__ORVANE_SHELL__ = {
    invoke: async (command: string) => (command === 'session_stream_start' ? 'stream-1' : null),
    channel: (handler: (message: unknown) => void) => {
      onMessage = handler;
      return { __orvaneChannel: 1 };
    },
    closeChannel: () => {},
  };
  let written = 0;
  let finish!: (ms: number) => void;
  const finished = new Promise<number>((resolve) => (finish = resolve));
  let start = 0;
  const output = new TerminalWriter(terminal);
  const stream = new SessionStream({
    sessionId: 'bench',
    agentId: 'bench',
    write: (bytes) => {
      written += bytes.length;
      output.write(bytes, written === totalBytes ? () => finish(performance.now() - start) : undefined);
    },
    setInputEnabled: () => {},
    onConnection: () => {},
    refreshStatus: () => {},
  });
  stream.connect();
  await nextTask();
  start = performance.now();
  for (const data of events) {
    onMessage({ type: 'data', data });
    await nextTask();
  }
  const ms = await finished;
  stream.dispose();
  terminal.dispose();
  return ms;
}

/** Plain term.write calls, waiting for xterm's callback whenever the same bound of unparsed bytes is reached. */
async function rawRun(chunks: Uint8Array[]): Promise<number> {
  const terminal = newTerminal('raw');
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
async function rawPerTaskRun(chunks: Uint8Array[]): Promise<number> {
  const terminal = newTerminal('raw');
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

(window as any).runBench = async (megabytes: number) => {
  const totalBytes = megabytes * 1024 * 1024;
  const chunks = colouredChunks(totalBytes);
  const events = chunks.map((chunk) => encodeBase64(chunk));
  if (decodeBase64(events[0]).length !== chunks[0].length) throw new Error('base64 round trip');
  const viewMs = await viewRun(events, totalBytes);
  const rawMs = await rawRun(chunks);
  const rawPerTaskMs = await rawPerTaskRun(chunks);
  return { totalBytes, events: events.length, viewMs, rawMs, rawPerTaskMs };
};
(window as any).benchReady = true;

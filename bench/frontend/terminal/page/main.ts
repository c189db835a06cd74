// Throughput of the terminal view's stream path beside a raw term.write of the
// same bytes in the same browser. The view path is the page's own: a shell
// channel delivering base64 "data" events one task each, the session stream
// decoding them and writing into a terminal made with the view's options.
import '@xterm/xterm/css/xterm.css';
import { encodeBase64, decodeBase64 } from '../../../../frontend/src/terminal/base64';
import { SessionStream } from '../../../../frontend/src/terminal/session_stream';
import { TerminalWriter } from '../../../../frontend/src/terminal/terminal_writer';
import { colouredChunks } from '../coloured_lines';
import { newTerminal, nextTask, rawPerTaskRun, rawRun } from './raw_write';

async function viewRun(events: string[], totalBytes: number): Promise<number> {
  const terminal = newTerminal(document.getElementById('view')!);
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
  output.dispose();
  terminal.dispose();
  return ms;
}

(window as any).runBench = async (megabytes: number) => {
  const totalBytes = megabytes * 1024 * 1024;
  const chunks = colouredChunks(totalBytes);
  const events = chunks.map((chunk) => encodeBase64(chunk));
  if (decodeBase64(events[0]).length !== chunks[0].length) throw new Error('base64 round trip');
  const viewMs = await viewRun(events, totalBytes);
  const rawMs = await rawRun(chunks, document.getElementById('raw')!);
  const rawPerTaskMs = await rawPerTaskRun(chunks, document.getElementById('raw')!);
  return { totalBytes, events: events.length, viewMs, rawMs, rawPerTaskMs };
};
(window as any).benchReady = true;

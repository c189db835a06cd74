import type { Terminal } from '@xterm/xterm';

// Feeds output into xterm. The desktop delivers output in many small events,
// often one task each; handed over one by one, xterm parses and renders per
// event and a fast program loses most of its throughput. So the chunks that
// arrive before the terminal's next frame are joined and written together.
// The first chunk after a quiet frame goes straight through: typing echoes
// without waiting a frame.
//
// xterm also drops a write (and throws) once 50 MB wait in its buffer, which
// a burst from a fast program can reach; the desktop cannot be asked to
// pause, so output beyond a bound of unparsed bytes waits here, in order, and
// nothing is lost.

export const PENDING_LIMIT_BYTES = 4 * 1024 * 1024;
/** xterm parses one write without yielding: larger batches would stall frames. */
export const MAX_WRITE_BYTES = 256 * 1024;
/** Flushes when frames do not come (a hidden window gets none). */
const FRAME_FALLBACK_MS = 50;

export interface FlushScheduler {
  /** Calls `flush` once, at the terminal's next frame; returns a cancel. */
  schedule(flush: () => void): () => void;
}

export const frameScheduler: FlushScheduler = {
  schedule(flush) {
    const run = () => {
      cancel();
      flush();
    };
    const frame = requestAnimationFrame(run);
    const timer = setTimeout(run, FRAME_FALLBACK_MS);
    const cancel = () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
    return cancel;
  },
};

interface Gathered {
  bytes: Uint8Array;
  done?: () => void;
}

export class TerminalWriter {
  /** Bytes handed to xterm and not parsed yet. */
  private pending = 0;
  private gathered: Gathered[] = [];
  /** Set while a frame is awaited: what arrives until then is gathered. */
  private cancelFrame: (() => void) | null = null;
  private disposed = false;

  constructor(
    private readonly terminal: Pick<Terminal, 'write'>,
    private readonly limit = PENDING_LIMIT_BYTES,
    private readonly scheduler: FlushScheduler = frameScheduler,
  ) {}

  /** Writes in order; `done` runs once xterm has parsed these bytes. */
  write(bytes: Uint8Array, done?: () => void): void {
    if (this.disposed) return;
    this.gathered.push({ bytes, done });
    if (this.cancelFrame !== null) return;
    if (this.pending === 0) this.flush();
    this.cancelFrame = this.scheduler.schedule(() => {
      this.cancelFrame = null;
      this.flush();
    });
  }

  /** Stops writing; what was not handed to xterm yet is dropped with the terminal. */
  dispose(): void {
    this.disposed = true;
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.gathered = [];
  }

  private flush(): void {
    while (this.gathered.length > 0 && this.pending < this.limit) {
      let count = 0;
      let size = 0;
      do {
        size += this.gathered[count].bytes.length;
        count += 1;
      } while (count < this.gathered.length && size + this.gathered[count].bytes.length <= MAX_WRITE_BYTES);
      // Taken out before writing: right after typing, xterm parses a write and calls back at once.
      this.feed(this.gathered.splice(0, count), size);
    }
  }

  private feed(batch: Gathered[], size: number): void {
    this.pending += size;
    this.terminal.write(joined(batch, size), () => {
      this.pending -= size;
      for (const { done } of batch) done?.();
      // Held back by the bound, and no frame will come for it.
      if (!this.disposed && this.cancelFrame === null && this.gathered.length > 0) this.flush();
    });
  }
}

function joined(batch: Gathered[], size: number): Uint8Array {
  if (batch.length === 1) return batch[0].bytes;
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const { bytes: chunk } of batch) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

import type { Terminal } from '@xterm/xterm';

// Feeds output into xterm with a bound on what xterm holds unparsed. xterm
// drops a write (and throws) once 50 MB wait in its buffer, which a burst
// from a fast program can reach; the desktop cannot be asked to pause, so
// chunks beyond the bound wait here, in order, and nothing is lost.

export const PENDING_LIMIT_BYTES = 4 * 1024 * 1024;

export class TerminalWriter {
  private pending = 0;
  private readonly waiting: { bytes: Uint8Array; done?: () => void }[] = [];

  constructor(
    private readonly terminal: Pick<Terminal, 'write'>,
    private readonly limit = PENDING_LIMIT_BYTES,
  ) {}

  /** Writes in order; `done` runs once xterm has parsed these bytes. */
  write(bytes: Uint8Array, done?: () => void): void {
    if (this.pending >= this.limit || this.waiting.length > 0) {
      this.waiting.push({ bytes, done });
      return;
    }
    this.feed(bytes, done);
  }

  private feed(bytes: Uint8Array, done?: () => void): void {
    this.pending += bytes.length;
    this.terminal.write(bytes, () => {
      this.pending -= bytes.length;
      done?.();
      while (this.waiting.length > 0 && this.pending < this.limit) {
        const next = this.waiting.shift()!;
        this.feed(next.bytes, next.done);
      }
    });
  }
}

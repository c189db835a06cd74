import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_WRITE_BYTES, TerminalWriter, frameScheduler, type FlushScheduler } from './terminal_writer';

/** A terminal whose parser finishes a write only when the test says so. */
function slowTerminal() {
  const written: string[] = [];
  const callbacks: (() => void)[] = [];
  return {
    written,
    /** Bytes written and not parsed yet. */
    unparsed: () => written.slice(written.length - callbacks.length).join('').length,
    parseOne: () => callbacks.shift()?.(),
    parseAll: () => {
      while (callbacks.length > 0) callbacks.shift()!();
    },
    write(data: string | Uint8Array, callback?: () => void) {
      written.push(new TextDecoder().decode(data as Uint8Array));
      callbacks.push(callback ?? (() => {}));
    },
  };
}

/** Frames that come only when the test says so. */
function manualFrames() {
  let waiting: (() => void)[] = [];
  const scheduler: FlushScheduler = {
    schedule(flush) {
      waiting.push(flush);
      return () => {
        waiting = waiting.filter((entry) => entry !== flush);
      };
    },
  };
  return {
    scheduler,
    waiting: () => waiting.length,
    next: () => {
      const now = waiting;
      waiting = [];
      now.forEach((flush) => flush());
    },
  };
}

const bytes = (text: string) => new TextEncoder().encode(text);

function setUp(limit = 1024) {
  const terminal = slowTerminal();
  const frames = manualFrames();
  const writer = new TerminalWriter(terminal, limit, frames.scheduler);
  return { terminal, frames, writer };
}

describe('TerminalWriter', () => {
  it('writes the first chunk at once and joins what follows until the next frame, in order', () => {
    const { terminal, frames, writer } = setUp();
    for (const text of ['a', 'bc', 'd']) writer.write(bytes(text));
    expect(terminal.written).toEqual(['a']);
    expect(frames.waiting()).toBe(1);
    frames.next();
    expect(terminal.written).toEqual(['a', 'bcd']);
    writer.write(bytes('e'));
    frames.next();
    expect(terminal.written).toEqual(['a', 'bcd', 'e']);
    // Parsed and a quiet frame since: the next chunk goes straight through again.
    terminal.parseAll();
    frames.next();
    writer.write(bytes('f'));
    expect(terminal.written).toEqual(['a', 'bcd', 'e', 'f']);
  });

  it('runs each callback once xterm has parsed its bytes, in the order written', () => {
    const { terminal, frames, writer } = setUp();
    const done: string[] = [];
    for (const text of ['a', 'b', 'c']) writer.write(bytes(text), () => done.push(text));
    frames.next();
    writer.write(bytes('d'), () => done.push('d'));
    frames.next();
    expect(terminal.written).toEqual(['a', 'bc', 'd']);
    expect(done).toEqual([]);
    terminal.parseOne();
    expect(done).toEqual(['a']);
    terminal.parseOne();
    expect(done).toEqual(['a', 'b', 'c']);
    terminal.parseOne();
    expect(done).toEqual(['a', 'b', 'c', 'd']);
  });

  it('stops handing bytes on at the bound and hands on what waited, in order, without a frame', () => {
    const { terminal, frames, writer } = setUp(4);
    const texts = ['ab', 'cd', 'ef', 'gh', 'i'];
    writer.write(bytes(texts[0]));
    frames.next();
    writer.write(bytes(texts[1]));
    frames.next();
    for (const text of texts.slice(2)) writer.write(bytes(text));
    frames.next();
    expect(terminal.written).toEqual(['ab', 'cd']);
    expect(terminal.unparsed()).toBe(4);
    // No frame comes (a hidden window): xterm's callbacks carry the rest.
    terminal.parseOne();
    expect(terminal.written).toEqual(['ab', 'cd', 'efghi']);
    terminal.parseAll();
    expect(terminal.written.join('')).toBe(texts.join(''));
  });

  it('cuts a long frame into writes of at most the batch size, whole chunks each', () => {
    const { terminal, frames, writer } = setUp(64 * MAX_WRITE_BYTES);
    const chunk = 'x'.repeat(16 * 1024);
    const count = (3 * MAX_WRITE_BYTES) / chunk.length + 2;
    for (let i = 0; i < count; i += 1) writer.write(bytes(chunk));
    frames.next();
    expect(terminal.written.map((text) => text.length)).toEqual([chunk.length, MAX_WRITE_BYTES, MAX_WRITE_BYTES, MAX_WRITE_BYTES, chunk.length]);
  });

  it('keeps order when xterm parses a write at once (as it does right after typing)', () => {
    const written: string[] = [];
    const frames = manualFrames();
    const writer = new TerminalWriter(
      {
        write(data: string | Uint8Array, callback?: () => void) {
          written.push(new TextDecoder().decode(data as Uint8Array));
          callback?.();
        },
      },
      1024,
      frames.scheduler,
    );
    for (const text of ['e', 'c', 'h', 'o']) writer.write(bytes(text));
    frames.next();
    writer.write(bytes(' x'));
    frames.next();
    expect(written).toEqual(['e', 'cho', ' x']);
  });

  it('writes nothing once disposed', () => {
    const { terminal, frames, writer } = setUp();
    writer.write(bytes('a'));
    writer.write(bytes('b'));
    writer.dispose();
    expect(frames.waiting()).toBe(0);
    writer.write(bytes('c'));
    frames.next();
    terminal.parseAll();
    expect(terminal.written).toEqual(['a']);
  });
});

describe('frameScheduler', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });
  const fakeTimers = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });

  it.each([
    ['at the next frame', true, 1],
    ['after a short wait when no frame comes (a hidden window)', false, 0],
  ])('flushes once %s', (_, framesCome, flushesByFirstFrame) => {
    fakeTimers();
    if (!framesCome) vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    const flush = vi.fn();
    frameScheduler.schedule(flush);
    vi.advanceTimersByTime(16);
    expect(flush).toHaveBeenCalledTimes(flushesByFirstFrame);
    vi.advanceTimersByTime(1000);
    expect(flush).toHaveBeenCalledTimes(1);
  });

  it('does not flush once cancelled', () => {
    fakeTimers();
    const flush = vi.fn();
    frameScheduler.schedule(flush)();
    vi.advanceTimersByTime(1000);
    expect(flush).not.toHaveBeenCalled();
  });
});

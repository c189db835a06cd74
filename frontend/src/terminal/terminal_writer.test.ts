import { describe, expect, it } from 'vitest';
import { TerminalWriter } from './terminal_writer';

/** A terminal whose parser finishes a write only when the test says so. */
function slowTerminal() {
  const written: string[] = [];
  const callbacks: (() => void)[] = [];
  return {
    written,
    parseOne: () => callbacks.shift()?.(),
    write(data: string | Uint8Array, callback?: () => void) {
      written.push(new TextDecoder().decode(data as Uint8Array));
      callbacks.push(callback ?? (() => {}));
    },
  };
}

const bytes = (text: string) => new TextEncoder().encode(text);

describe('TerminalWriter', () => {
  it('holds chunks beyond the bound and hands them on in order as xterm catches up', () => {
    const terminal = slowTerminal();
    const writer = new TerminalWriter(terminal, 4);
    const done: string[] = [];
    for (const text of ['ab', 'cd', 'ef', 'g']) writer.write(bytes(text), () => done.push(text));
    expect(terminal.written).toEqual(['ab', 'cd']);
    terminal.parseOne();
    expect(terminal.written).toEqual(['ab', 'cd', 'ef']);
    terminal.parseOne();
    terminal.parseOne();
    expect(terminal.written).toEqual(['ab', 'cd', 'ef', 'g']);
    terminal.parseOne();
    expect(done).toEqual(['ab', 'cd', 'ef', 'g']);
  });
});

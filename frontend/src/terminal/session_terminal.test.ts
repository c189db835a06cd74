import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';
import { setUpSessionTerminal } from './session_terminal';
import { terminalOptions } from './terminal_options';

function sessionTerminal(errors: unknown[] = []) {
  const terminal = new Terminal({ ...terminalOptions(13), cols: 80, rows: 24 });
  setUpSessionTerminal(terminal, (error) => errors.push(error));
  return terminal;
}

function written(terminal: Terminal, data: string): Promise<void> {
  return new Promise((resolve) => terminal.write(data, resolve));
}

/** Row `row` of the screen (not of the scrollback). */
function line(terminal: Terminal, row: number): string {
  const buffer = terminal.buffer.active;
  return buffer.getLine(buffer.baseY + row)?.translateToString(true) ?? '';
}

describe('the session terminal', () => {
  it('goes on after output that makes xterm.js throw, and reports it', async () => {
    const errors: unknown[] = [];
    const terminal = sessionTerminal(errors);
    // Erasing above the cursor on the last row of a terminal that never scrolled.
    await written(terminal, 'top\x1b[24;80H\x1b[1J\x1b[2;1Hsame write');
    await written(terminal, '\x1b[3;1Hnext write');
    expect(errors).toHaveLength(1);
    expect(line(terminal, 1)).toBe('same write');
    expect(line(terminal, 2)).toBe('next write');
  });

  it('counts cells with Unicode 11 widths, as the session host does', async () => {
    const terminal = sessionTerminal();
    // An emoji takes two cells; the melting face (Unicode 14) one.
    await written(terminal, 'a\u{1F600}b');
    expect(terminal.buffer.active.cursorX).toBe(4);
    await written(terminal, '\r\n\u{1FAE0}x');
    expect(terminal.buffer.active.cursorX).toBe(2);
  });
});

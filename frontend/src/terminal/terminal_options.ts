import type { ITerminalOptions } from '@xterm/xterm';

// The in-window terminal keeps one dark palette whatever the page's theme.
export const TERMINAL_THEME = {
  background: '#0d0f12',
  foreground: '#e8ebef',
  cursor: '#9ab2ff',
  cursorAccent: '#0d0f12',
  selectionBackground: '#33405e',
  black: '#0d0f12',
  red: '#e2717d',
  green: '#72d39a',
  yellow: '#e8b967',
  blue: '#82a0ff',
  magenta: '#c8aaff',
  cyan: '#79d8d3',
  white: '#e8ebef',
  brightBlack: '#626972',
  brightRed: '#f08a94',
  brightGreen: '#91e2b1',
  brightYellow: '#f1cb87',
  brightBlue: '#9ab2ff',
  brightMagenta: '#dac5ff',
  brightCyan: '#9ae8e3',
  brightWhite: '#ffffff',
} as const;

export function terminalOptions(fontSize: number): ITerminalOptions {
  return {
    cursorBlink: true,
    convertEol: false,
    fontFamily: '"SFMono-Regular", Menlo, Monaco, Consolas, monospace',
    fontSize,
    lineHeight: 1.2,
    scrollback: 10_000,
    theme: TERMINAL_THEME,
    // Needed to choose Unicode 11 widths (terminal.unicode).
    allowProposedApi: true,
  };
}

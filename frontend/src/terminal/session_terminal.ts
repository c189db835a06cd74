import { Unicode11Addon } from '@xterm/addon-unicode11';
import type { ITerminalAddon } from '@xterm/xterm';
import { guardParser } from './parser_guard';

/** The parts of xterm.js's Terminal (browser or headless) set up here. */
export interface ConfigurableTerminal {
  loadAddon(addon: ITerminalAddon): void;
  readonly unicode: { activeVersion: string };
}

/**
 * What the session terminal needs beyond its options, in the page and in
 * the tests that judge the host's repaint by it: Unicode 11 widths (the
 * session host counts cells with the same tables; xterm.js's own default
 * makes an emoji one cell wide) and a parser that survives a throw.
 */
export function setUpSessionTerminal(terminal: ConfigurableTerminal, onParserError: (error: unknown) => void): void {
  // The addon's type names the browser Terminal; the headless one is the same shape.
  terminal.loadAddon(new Unicode11Addon() as ITerminalAddon);
  terminal.unicode.activeVersion = '11';
  guardParser(terminal, onParserError);
}

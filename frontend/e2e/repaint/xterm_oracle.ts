// The page's terminal without a page: xterm.js headless with the options and
// set-up of the session view, and a description of everything in it that a
// user or a program can tell apart (cells, cursor, modes, character sets,
// title, links), to compare two terminals.
import { Terminal } from '@xterm/headless';
import { setUpSessionTerminal } from '../../src/terminal/session_terminal';
import { terminalOptions } from '../../src/terminal/terminal_options';

/* eslint-disable @typescript-eslint/no-explicit-any -- xterm.js internals */

export interface Oracle {
  terminal: Terminal;
  title: string;
  errors: number;
}

export function newOracle(rows: number, cols: number): Oracle {
  const terminal = new Terminal({ ...terminalOptions(13), rows, cols });
  const oracle: Oracle = { terminal, title: '', errors: 0 };
  setUpSessionTerminal(terminal, () => (oracle.errors += 1));
  terminal.onTitleChange((title) => (oracle.title = title));
  return oracle;
}

export function write(oracle: Oracle, data: Uint8Array | string): Promise<void> {
  return new Promise((resolve) => oracle.terminal.write(data, resolve));
}

/**
 * A cell of a hyperlink whose target xterm.js has already dropped (it
 * forgets a link once the rows it first marked are gone, even while the
 * link is still open): it is no link in the page, and no terminal can be
 * told to make one like it.
 */
export const DANGLING = '<dangling link>';

/** Without hyperlinks, for rows where xterm.js lost one. */
export function withoutLinks(line: string): string {
  return line.replace(/,?(<dangling link>|\{"(id|uri)"[^}]*\})/g, '');
}

function colour(mode: string, value: number): string {
  return mode === 'default' ? '' : `${mode}:${value}`;
}

function cellKey(core: any, cell: any): string {
  const chars = cell.getChars() === '' ? ' ' : cell.getChars();
  const fgMode = cell.isFgDefault() ? 'default' : cell.isFgRGB() ? 'rgb' : 'p';
  const bgMode = cell.isBgDefault() ? 'default' : cell.isBgRGB() ? 'rgb' : 'p';
  const fg = colour(fgMode, cell.getFgColor());
  const bg = colour(bgMode, cell.getBgColor());
  const ext = cell.extended ?? {};
  const underline = cell.isUnderline() ? `u${ext.underlineStyle ?? 1}${ext.underlineColor > -1 ? `/${ext.underlineColor}` : ''}` : '';
  const linkId = ext.urlId ?? 0;
  const target = linkId ? core._oscLinkService.getLinkData(linkId) : undefined;
  const link = linkId ? (target ? JSON.stringify(target) : DANGLING) : '';
  const flags = [
    cell.isInverse() ? 'inv' : '',
    underline,
    cell.isStrikethrough() ? 'strike' : '',
    cell.isOverline() ? 'over' : '',
  ].join('');
  if (chars === ' ') {
    // A blank shows its background and the lines drawn across it, nothing else.
    const shown = bg + flags + (cell.isInverse() ? fg : '');
    return shown === '' ? ' ' : `[ ${shown}${link}]`;
  }
  const style = [
    fg,
    bg,
    cell.isBold() ? 'b' : '',
    cell.isDim() ? 'd' : '',
    cell.isItalic() ? 'i' : '',
    cell.isBlink() ? 'k' : '',
    cell.isInvisible() ? 'h' : '',
    flags,
    link,
  ].join(',');
  return style.replace(/,/g, '') === '' ? chars : `[${chars}${style}]`;
}

function screenRows(core: any, buffer: any, rows: number, cols: number): string[] {
  const out: string[] = [];
  for (let y = 0; y < rows; y += 1) {
    const line = buffer.getLine(buffer.baseY + y);
    let text = '';
    for (let x = 0; x < cols; x += 1) {
      const cell = line?.getCell(x);
      if (!cell || cell.getWidth() === 0) continue;
      text += cellKey(core, cell);
    }
    out.push(text.replace(/ +$/, ''));
  }
  return out;
}

function charsetName(charset: unknown): string {
  return charset ? JSON.stringify(charset).slice(0, 24) : 'ascii';
}

/** Everything the two terminals must agree on, as lines of text. */
export function describe(oracle: Oracle): string[] {
  const { terminal } = oracle;
  const core = (terminal as any)._core;
  const active = terminal.buffer.active;
  const internal = core._bufferService.buffer;
  const modes = core.coreService.decPrivateModes;
  const charsets = core._charsetService;
  const out = [`active ${active.type}`];
  out.push(...screenRows(core, active, terminal.rows, terminal.cols).map((row, y) => `${y}| ${row}`));
  if (active.type === 'alternate')
    out.push(...screenRows(core, terminal.buffer.normal, terminal.rows, terminal.cols).map((row, y) => `primary ${y}| ${row}`));
  out.push(`cursor ${active.cursorY},${active.cursorX} hidden=${core.coreService.isCursorHidden}`);
  out.push(`region ${internal.scrollTop},${internal.scrollBottom}`);
  out.push(`modes ${JSON.stringify(terminal.modes)}`);
  out.push(`mouse ${core.coreMouseService.activeEncoding}`);
  out.push(`cursor style=${modes.cursorStyle} blink=${modes.cursorBlink} option-blink=${terminal.options.cursorBlink}`);
  out.push(`lnm ${terminal.options.convertEol}`);
  out.push(`charsets gl=${charsets.glevel} ${[0, 1, 2, 3].map((g) => charsetName(charsets._charsets[g])).join(' ')} now=${charsetName(charsets.charset)}`);
  out.push(`title ${JSON.stringify(core._inputHandler._windowTitle)} icon ${JSON.stringify(core._inputHandler._iconName)}`);
  out.push(`tabs ${Object.keys(internal.tabs).filter((x) => internal.tabs[x]).join(',')}`);
  return out;
}

// Probes written to both terminals after the first comparison: each shows a
// piece of hidden state (the pen and character set at the cursor, a waiting
// wrap, insert mode; the saved cursor; origin mode and the region; the
// character sets behind the shifts; line feeds and the scroll region; the
// primary screen's saved cursor).
export const PROBES = [
  'X',
  '\x1b8Y',
  '\x1b[1;1HO\x1b[99;99HB',
  '\x0fq\x0eq\x1bnq\x1boq\x0f',
  '\n\n\n\n\n\n\n\n\n\nL',
  '\x1b[?1049l\x1b8P',
];

// Program output built at random from pieces that move the terminal into
// every state a screen can be in: text and wide glyphs, renditions and
// colours, erasing and editing, both screens, the scroll region and origin
// mode, modes, character sets G0-G3 with locking and single shifts,
// titles, links, tab stops and the saved cursor.
//
// Left out, as xterm.js departs from the standard there and the host does
// not copy its faults: scrolling down (SD) with a background set (xterm.js
// inserts lines without it); SGR 59; and restoring a saved cursor (DECRC,
// leaving the alternate screen) after a character set was designated or
// shifted, origin mode changed, or the underline or a hyperlink changed
// since it was saved: xterm.js saves only the position, the colours and
// the character set in use (not the designations or the shift, and not
// origin mode), and its restore drops an open hyperlink. xterm.js also
// keeps a scroll region and tab stops for each screen (xterm one for both),
// so they change only while the primary screen shows, and the screens
// switch only with the whole screen as the region and the first tab stops;
// a cursor is restored only after being saved on the screen showing. In
// origin mode xterm.js counts the region's top twice in relative moves and
// in CHA, so those come only with origin mode off.

const PIECES: string[] = [
  'text ', '0123456789', '\r\n', '\r', '\n', '\r\x1bM', '\r\x1b[B', '\b', '\t',
  '\x1b[K', '\x1b[1K', '\x1b[2K', '\x1b[J', '\x1b[1J', '\x1b[2J',
  '\r0123456789abcdef\r\x1b[2@', '\r0123456789abcdef\r\x1b[3P', '\x1b[4X', '\x1b[X', '\x1b[3;1H\x1b[2L',
  '\x1b[3;1H\x1b[M', '\x1b[S', '\x1b[2;5r', '\x1b[r', '\x1b[3;7H', '\x1b[H', '\x1b[2A', '\x1b[5C', '\x1b[2D',
  '\x1b[1;20H', '\x1b[8;1H', '\x1b[6G',
  '\x1b[31m', '\x1b[1;2;4m', '\x1b[7;8;9m', '\x1b[53m', '\x1b[4:3m', '\x1b[58;5;9m', '\x1b[38;2;1;2;3m',
  '\x1b[3;5m', '\x1b[92;103m', '\x1b[m', '\x1b[22;24;27m',
  '\x1b[4hXY', '\x1b[4l', '\x1b[?7l', '\x1b[?7h', '\x1b[?6h', '\x1b[?6l',
  '\x1b(0', '\x1b(B', '\x1b)0', '\x1b)B', '\x1b*0', '\x1b+0', '\x1b*B', '\x1b+A', '\x1b(A',
  '\x0e', '\x0f', '\x1bn', '\x1bo', '\x1bN', '\x1bO', 'lqk#',
  'e\u0301', '\u4e2d\u6587', '\u{1F600}', 'x\u{1F44D}y', '\u00e9t\u00e9',
  '\x1b7', '\x1b8', '\x1b[s', '\x1b[u',
  '\x1b[?1h', '\x1b[?1l', '\x1b=', '\x1b>', '\x1b[?1002h', '\x1b[?1006h', '\x1b[?1000l', '\x1b[?2004h',
  '\x1b[?1004h', '\x1b[?25l', '\x1b[?25h',
  '\x1b[20h', '\x1b[20l', '\x1b[?5h', '\x1b[?5l', '\x1b[?12h', '\x1b[?12l', '\x1b[1 q', '\x1b[4 q', '\x1b[0 q',
  '\x1b]0;title one\x07', '\x1b]2;second title\x1b\\', '\x1b]1;icon\x07',
  '\x1b]8;;https://a.example/\x07link\x1b]8;;\x07', '\x1b]8;id=7;https://b.example/\x1b\\lnk', '\x1b]8;;\x1b\\',
  '\x1bH', '\x1b[3g', '\x1b[g', '\x1b[3b',
  '\x1b[?1049h', '\x1b[?1049l', '\x1b[?1047h', '\x1b[?1047l',
];

/** A seeded generator (mulberry32), so that every run sees the same screens. */
export function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SWITCHES = ['\x1b[?1049h', '\x1b[?1049l', '\x1b[?1047h', '\x1b[?1047l'];
// Pieces that change what xterm.js's restore does not bring back.
const UNSAVED = /\x1b[()*+]|\x0e|\x0f|\x1b[no]|\x1b\[\?6[hl]|\x1b\[[0-9;:]*m|\x1b\]8;/;

export interface RandomScreen {
  output: string;
  /** Nothing the xterm.js restore departs on changed since the last save. */
  restorable: boolean;
}

export function randomStream(random: () => number, pieces: number): RandomScreen {
  let output = '';
  let background = false;
  let alternate = false;
  let origin = false;
  let region = false;
  let tabs = false;
  // Whether each screen's saved cursor still restores what xterm.js's does.
  const clean = { primary: true, alternate: true };
  const current = () => (alternate ? 'alternate' : 'primary');
  for (let i = 0; i < pieces; i += 1) {
    const piece = PIECES[Math.floor(random() * PIECES.length)];
    const restores = piece === '\x1b8' || piece === '\x1b[u';
    if (restores && !clean[current()]) continue;
    if (piece === '\x1b[?1049l' && !clean.primary) continue;
    if (piece === '\x1b[?1049h' && alternate) continue;
    if (origin && /\x1b\[[0-9]*[ABCDG]/.test(piece)) continue;
    const switches = SWITCHES.includes(piece);
    const regionOrTabs = /\x1b\[[0-9;]*r|\x1bH|\x1b\[3?g/.test(piece);
    if (switches && (region || tabs)) continue;
    if (regionOrTabs && alternate) continue;
    if (piece === '\x1b[?6h') origin = true;
    if (piece === '\x1b[?6l') origin = false;
    if (/\x1b\[[0-9;]+r/.test(piece)) region = true;
    if (piece === '\x1b[r') region = false;
    if (/\x1bH|\x1b\[3?g/.test(piece)) tabs = true;
    if (piece === '\x1b[m') background = false;
    if (piece === '\x1b[92;103m') background = true;
    output += piece;
    if (piece === '\x1b7' || piece === '\x1b[s') clean[current()] = true;
    if (piece === '\x1b[?1049h') clean.primary = true;
    if (piece.endsWith('h') && switches) {
      alternate = true;
      clean.alternate = false;
    }
    if (piece.endsWith('l') && switches) alternate = false;
    if (UNSAVED.test(piece)) clean.primary = clean.alternate = false;
    // Scrolling down only with the default background (see above).
    if (!background && random() < 0.03) output += '\x1b[2T';
  }
  return { output, restorable: clean[current()] && clean.primary };
}

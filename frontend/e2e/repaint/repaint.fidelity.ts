// The host's repaint in the page's own terminal: one xterm.js terminal is
// fed a program's bytes, another (already used: its own junk first) the
// host's repaint of the same bytes; both must then look and act the same,
// also after probes that show hidden state. Fixed cases must all agree, and
// at least 98% of 200 seeded random screens (xterm.js's own faults aside).
import { spawnSync } from 'node:child_process';
import { describe as suite, expect, it } from 'vitest';
import { DANGLING, PROBES, describe, newOracle, withoutLinks, write } from './xterm_oracle';
import { randomStream, seeded } from './random_screens';

const probe = process.env.ORVANE_REPAINT_PROBE;
const ROWS = 8;
const COLS = 20;
// What a client's terminal may hold before the repaint reaches it.
const CLIENT_JUNK =
  'junk\x1b[?1049h\x1b[41mjunk\x1b[2;3r\x1b(0\x1b*0\x1bn\x1b[?6h\x1b[4h\x1b[20h\x1b[3 q' +
  '\x1b]8;;https://junk.example/\x07j\x1b[3g\x1b]2;junk\x07';

/** The host's repaints of each output, in one run of the probe. */
function repaints(outputs: string[]): Buffer[] {
  const input = Buffer.concat(
    outputs.flatMap((output) => {
      const bytes = Buffer.from(output, 'utf8');
      return [Buffer.from(`${ROWS} ${COLS} ${bytes.length}\n`), bytes];
    }),
  );
  const run = spawnSync(probe!, { input, maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`repaint probe failed: ${run.stderr}`);
  const out: Buffer[] = [];
  let at = 0;
  while (at < run.stdout.length) {
    const end = run.stdout.indexOf(0x0a, at);
    const length = Number(run.stdout.subarray(at, end).toString());
    out.push(run.stdout.subarray(end + 1, end + 1 + length));
    at = end + 1 + length;
  }
  return out;
}

/** The first difference between the live terminal and the repainted one, or ''. */
async function difference(output: string, repaint: Buffer, restorable = true): Promise<string> {
  const live = newOracle(ROWS, COLS);
  const painted = newOracle(ROWS, COLS);
  await write(live, output);
  await write(painted, CLIENT_JUNK);
  await write(painted, new Uint8Array(repaint));
  const probes = restorable ? PROBES : PROBES.filter((step) => !step.includes('\x1b8'));
  for (const step of ['', ...probes]) {
    if (step !== '') {
      await write(live, step);
      await write(painted, step);
    }
    const want = describe(live);
    const got = describe(painted);
    const same = (line: string, i: number) =>
      line === got[i] || (line.includes(DANGLING) && withoutLinks(line) === withoutLinks(got[i] ?? ''));
    const at = want.findIndex((line, i) => !same(line, i));
    if (at >= 0) return `after probe ${JSON.stringify(step)}:\n  live:    ${want[at]}\n  repaint: ${got[at]}`;
  }
  return '';
}

const FIXED: [string, string][] = [
  ['text and a waiting wrap', 'hello\r\n01234567890123456789'],
  ['erase characters ends a waiting wrap', '\x1b[1;20Hx\x1b[XQ'],
  ['emoji and wide glyphs', 'a\u{1F600}b \u4e2d\u6587 e\u0301 \u{1FAE0}x'],
  ['wide glyph waits to wrap', '012345678901234567\u4e2d'],
  ['renditions', '\x1b[1ma\x1b[2mb\x1b[22;3mc\x1b[5md\x1b[7me\x1b[8mf\x1b[9mg\x1b[53mh\x1b[m\x1b[4mi\x1b[21mj\x1b[4:3mk'],
  ['underline colours', '\x1b[4;58;5;1ma\x1b[58;2;0;5;0mb\x1b[58:5:200mc\x1b[m'],
  ['colours', '\x1b[31;42ma\x1b[91;104mb\x1b[38;5;200;48;5;17mc\x1b[38;2;1;2;3;48;2;4;5;6md\x1b[39;49me'],
  ['erase with background', 'abc\r\n\x1b[44mdef\x1b[K\r\n\x1b[45m\x1b[2K\x1b[m\r\n\x1b[43m\x1b[J'],
  ['modes', '\x1b[?1h\x1b=\x1b[?1002h\x1b[?1006h\x1b[4h\x1b[?7l\x1b[?25l\x1b[?2004h\x1b[?1004h'],
  ['region and origin', '1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;5r\x1b[?6h\x1b[2;3Hin\x1b[9;1Hlow'],
  ['line drawing in G0 and G1', '\x1b(0lqk\x1b(B ascii \x1b)0\x0exqx\x0f done'],
  ['G2 and G3 with locking shifts', '\x1b*0\x1b+A\x1bnlqk\x1bo#\x1b*B'],
  ['single shift pending', '\x1b*0\x1bN'],
  ['alternate screen', 'primary text\r\nsecond\x1b[1;31m\x1b[?1049h\x1b[3;4Halternate'],
  ['saved cursor', '\x1b[3;5H\x1b[1;32m\x1b7\x1b[m\x1b[Hx'],
  ['editing', '0123456789\r\n0123456789\r\n0123456789\x1b[1;3H\x1b[2@\x1b[2;3H\x1b[2P\x1b[3;3H\x1b[3X\x1b[2;1H\x1b[L'],
  ['tabs', '\tA\x1b[1;4H\x1bH\r\tB\r\n\x1b[3g\tC'],
  ['new line mode', '\x1b[20hab\ncd'],
  ['reverse screen', '\x1b[?5hreversed'],
  ['cursor blink and style', '\x1b[?12l\x1b[5 q'],
  ['cursor blink only', '\x1b[?12l'],
  ['title and icon', '\x1b]1;an icon\x07\x1b]2;a title\x07'],
  ['title by OSC 0', '\x1b]0;both\x1b\\'],
  ['hyperlinks', 'see \x1b]8;;https://example.com/a\x07this link\x1b]8;;\x07 and \x1b]8;id=2;https://example.com/b\x1b\\that'],
  ['link still open', '\x1b]8;;https://example.com/open\x07open'],
  ['repeat', 'x\x1b[5b'],
];

suite.skipIf(!probe)('the repaint in the page terminal', () => {
  it('agrees in every fixed case', async () => {
    const painted = repaints(FIXED.map(([, output]) => output));
    const failures: string[] = [];
    for (let i = 0; i < FIXED.length; i += 1) {
      const diff = await difference(FIXED[i][1], painted[i]);
      if (diff !== '') failures.push(`${FIXED[i][0]}: ${diff}`);
    }
    console.log(`repaint fidelity, fixed cases: ${FIXED.length - failures.length} of ${FIXED.length} identical`);
    expect(failures).toEqual([]);
  });

  it('agrees on at least 98% of 200 random screens', async () => {
    const random = seeded(20260);
    const screens = Array.from({ length: 200 }, () => randomStream(random, 60));
    const outputs = screens.map((screen) => screen.output);
    const painted = repaints(outputs);
    const failures: string[] = [];
    for (let i = 0; i < outputs.length; i += 1) {
      const diff = await difference(outputs[i], painted[i], screens[i].restorable);
      if (diff !== '') failures.push(`screen ${i} ${JSON.stringify(outputs[i])}\n${diff}`);
    }
    console.log(`repaint fidelity, random screens: ${outputs.length - failures.length} of ${outputs.length} identical`);
    if (failures.length > 0) console.log(failures.slice(0, Number(process.env.ORVANE_REPAINT_SHOW ?? 8)).join('\n\n'));
    expect(outputs.length - failures.length).toBeGreaterThanOrEqual(outputs.length * 0.98);
  });
});

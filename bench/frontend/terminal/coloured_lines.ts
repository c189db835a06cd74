// The benchmark's output: coloured build-log lines, as a program would print
// them, cut into the 16 KiB "data" events the desktop's stream delivers.

export const CHUNK = 16 * 1024;
const COLOURS = [31, 32, 33, 34, 35, 36, 91, 92, 93, 94, 95, 96];

/** `totalBytes` of coloured lines (the last one cut short). */
export function colouredBytes(totalBytes: number): Uint8Array {
  const encoder = new TextEncoder();
  const all = new Uint8Array(totalBytes);
  let at = 0;
  for (let line = 0; at < totalBytes; line += 1) {
    const colour = COLOURS[line % COLOURS.length];
    const text = encoder.encode(`\x1b[${colour}m${String(line).padStart(8, '0')} \x1b[1mbuild\x1b[22m step ok: src/module_${line % 97}.ts compiled in ${line % 1000} ms\x1b[0m\r\n`);
    const room = Math.min(text.length, totalBytes - at);
    all.set(text.subarray(0, room), at);
    at += room;
  }
  return all;
}

export function colouredChunks(totalBytes: number): Uint8Array[] {
  const all = colouredBytes(totalBytes);
  const chunks: Uint8Array[] = [];
  for (let i = 0; i < totalBytes; i += CHUNK) chunks.push(all.subarray(i, Math.min(i + CHUNK, totalBytes)));
  return chunks;
}

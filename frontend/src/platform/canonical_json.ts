// Stable texts of JSON values for fingerprints: no spaces, object members
// ordered by name at every depth, lists in their order.

export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((item) => (item === undefined ? 'null' : canonicalJson(item))).join(',')}]`;
  if (typeof value === 'object' && value !== null) {
    const record = value as Record<string, unknown>;
    const members = Object.keys(record)
      .filter((name) => record[name] !== undefined)
      .sort((a, b) => a.localeCompare(b))
      .map((name) => `${JSON.stringify(name)}:${canonicalJson(record[name])}`);
    return `{${members.join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hex digits, or null without Web Crypto. */
export async function sha256Hex(text: string): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Two 32-bit FNV-1a hashes over the UTF-16 code units, for web views without Web Crypto. */
export function fnv1a64Fingerprint(text: string): string {
  let first = 2166136261;
  let second = 2654435769;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    first = Math.imul(first ^ unit, 16777619) >>> 0;
    second = Math.imul(second ^ unit, 2246822519) >>> 0;
  }
  return `fnv1a64-${first.toString(16).padStart(8, '0')}${second.toString(16).padStart(8, '0')}`;
}

// The desktop's redaction of client diagnostics, applied by the page to what
// it uploads itself, so a secret never leaves the machine by either road.

export const REDACTED_TEXT = '[敏感字段已隐藏]';

const SECRET_MARKERS = [
  'authorization: bearer',
  'proxy-authorization',
  '"credential"',
  '"token"',
  '--token',
  'api_key',
  'apikey',
  'access_token',
  'token=',
  'secret=',
];

function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function endsAddress(ch: string): boolean {
  return /\s/u.test(ch) || ch === '"' || ch === "'" || ch === ',' || ch === '/' || ch === '}';
}

/** Hides the user part of every address ("scheme://user:pass@host" → "scheme://***@host"). */
function hideAddressUsers(line: string): string {
  let out = '';
  let rest = line;
  for (;;) {
    const scheme = rest.indexOf('://');
    if (scheme < 0) return out + rest;
    const start = scheme + 3;
    let end = start;
    while (end < rest.length) {
      const cp = rest.codePointAt(end)!;
      const ch = String.fromCodePoint(cp);
      if (endsAddress(ch)) break;
      end += ch.length;
    }
    const at = rest.slice(start, end).indexOf('@');
    if (at >= 0) {
      out += rest.slice(0, start) + '***@';
      rest = rest.slice(start + at + 1);
    } else {
      out += rest.slice(0, end);
      rest = rest.slice(end);
    }
  }
}

export function redactLine(line: string): string {
  const folded = asciiLower(line);
  if (SECRET_MARKERS.some((marker) => folded.includes(marker))) return REDACTED_TEXT;
  return hideAddressUsers(line);
}

/** Redacts line by line; "\r\n" becomes "\n" and a final line break is dropped. */
export function redactSecrets(text: string): string {
  const lines = text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines.map(redactLine).join('\n');
}

export const UNKNOWN_ERROR_TEXT = '未知错误';

/** The first `limit` characters (code points, so a pair is never split). */
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let out = '';
  let count = 0;
  for (const ch of text) {
    if (count === limit) break;
    out += ch;
    count += 1;
  }
  return out;
}

/** The text of any thrown value, for records and for the user. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name || UNKNOWN_ERROR_TEXT;
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    return json ? json : UNKNOWN_ERROR_TEXT;
  } catch {
    return UNKNOWN_ERROR_TEXT;
  }
}

/** An Error carrying the message of a platform error answer, else the fallback. */
export function errorFromAnswer(body: unknown, fallback: string): Error {
  const record = isRecord(body) ? body : {};
  const nested = isRecord(record.error) ? record.error.message : undefined;
  for (const candidate of [nested, record.message]) {
    if (typeof candidate === 'string' && candidate.trim() !== '') return new Error(candidate);
  }
  return new Error(fallback);
}

/** Origin and path of a URL, for records: never its query or fragment. */
export function diagnosticUrl(url: string): string {
  try {
    const base = typeof window !== 'undefined' ? window.location.href : undefined;
    const parsed = new URL(url, base);
    return parsed.origin + parsed.pathname;
  } catch {
    return cutText(url.split('?', 1)[0], 512);
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

import { trimTrailingSlash } from './base_url';

// What every request to the platform service shares: the URL under the base,
// the JSON and bearer headers, and time limits.

export function platformUrl(baseUrl: string, path: string): string {
  return trimTrailingSlash(baseUrl) + path;
}

export function platformHeaders(options: { json?: boolean; token?: string }): Record<string, string> {
  const headers: Record<string, string> = {};
  if (options.json) headers['Content-Type'] = 'application/json';
  if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
  return headers;
}

/** Runs `request` with a signal that aborts it after `ms` milliseconds. */
export async function withTimeLimit<T>(ms: number, request: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('请求超时', 'TimeoutError')), ms);
  try {
    return await request(controller.signal);
  } finally {
    clearTimeout(timer);
  }
}

/** The answer body as JSON, or undefined when it is not JSON. */
export async function jsonOrUndefined(response: Response): Promise<unknown> {
  try {
    return (await response.json()) as unknown;
  } catch {
    return undefined;
  }
}

/** A member as text: texts as they are, numbers written out, anything else empty. */
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** A lifetime in seconds from an answer, else the default. */
export function secondsOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

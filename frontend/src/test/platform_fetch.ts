import { vi } from 'vitest';

export interface PlatformCall {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
  cache?: RequestCache;
}

export type PlatformRoute = (call: PlatformCall) => Response | Promise<Response>;

export function jsonAnswer(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

/**
 * Replaces fetch with a routed stand-in of the platform service: routes are
 * "METHOD /path"; an unknown route answers 404. Every request is logged.
 */
export function stubPlatform(routes: Record<string, PlatformRoute>): PlatformCall[] {
  const calls: PlatformCall[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string | URL, init: RequestInit = {}) => {
      const url = new URL(String(input));
      const headers: Record<string, string> = {};
      new Headers(init.headers).forEach((value, name) => {
        headers[name] = value;
      });
      const text = typeof init.body === 'string' ? init.body : '';
      const call: PlatformCall = {
        method: (init.method ?? 'GET').toUpperCase(),
        path: url.pathname,
        headers,
        body: text === '' ? undefined : JSON.parse(text),
        cache: init.cache,
      };
      calls.push(call);
      const route = routes[`${call.method} ${call.path}`];
      if (init.signal?.aborted) throw init.signal.reason;
      return route ? route(call) : jsonAnswer(404, { error: { code: 'not_found', message: 'no route' } });
    }),
  );
  return calls;
}

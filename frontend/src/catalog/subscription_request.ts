import { fetchWithDiagnostics, readJsonWithDiagnostics } from '../diagnostics/fetch';
import { errorFromAnswer } from '../diagnostics/text';
import { currentAccount } from '../platform/account_session';
import { trimTrailingSlash } from '../platform/base_url';

// The signed-in calls of the API subscription service: a group's key and an
// Agent's API configuration script.

export const SIGN_UP_FIRST_TEXT = '请先完成注册';
const TIME_LIMIT_MS = 30_000;
const UNAVAILABLE_TEXT = 'API 订阅服务暂不可用';

/** The diagnostics operation of a path: its last non-empty segment. */
export function subscriptionOperation(path: string): string {
  const segment = path.split('?', 1)[0].split('/').filter((part) => part !== '').pop();
  return `api-subscription-${segment ?? 'request'}`;
}

function headerEntries(headers: HeadersInit | undefined): [string, string][] {
  const entries: [string, string][] = [];
  new Headers(headers).forEach((value, name) => entries.push([name, value]));
  return entries;
}

/** A signed-in request of the API subscription service; answers the parsed body or fails with its message. */
export async function subscriptionRequest(baseUrl: string, path: string, options: RequestInit = {}): Promise<unknown> {
  const session = currentAccount();
  if (!session) throw new Error(SIGN_UP_FIRST_TEXT);
  const url = trimTrailingSlash(baseUrl) + path;
  const headers = new Headers({ 'Content-Type': 'application/json' });
  for (const [name, value] of headerEntries(options.headers)) headers.set(name, value);
  headers.set('Authorization', `Bearer ${session.accessToken}`);
  const signal = options.signal ?? AbortSignal.timeout(TIME_LIMIT_MS);
  const response = await fetchWithDiagnostics(url, { ...options, signal, cache: 'no-store', headers }, subscriptionOperation(path), baseUrl);
  const body = await readJsonWithDiagnostics(response, 'api-subscription-response', baseUrl);
  if (!response.ok) throw errorFromAnswer(body, UNAVAILABLE_TEXT);
  return body;
}

/** Asks the service to issue the key of an API group; the next catalog refresh brings it. */
export async function requestGroupKey(baseUrl: string, groupId: string): Promise<void> {
  await subscriptionRequest(baseUrl, `/v1/api-subscription/groups/${encodeURIComponent(groupId)}/key`, { method: 'POST' });
}

export interface AgentApiConfigRequest {
  platform: string;
  subPlatform: string;
  agentVersion: string;
  modelType: string;
}

/** The Agent's API configuration plan (the caller reads its `script`). */
export function requestAgentApiConfig(baseUrl: string, agentId: string, body: AgentApiConfigRequest): Promise<unknown> {
  return subscriptionRequest(baseUrl, `/v1/agents/${encodeURIComponent(agentId)}/api-config`, {
    method: 'POST',
    body: JSON.stringify(body),
  });
}

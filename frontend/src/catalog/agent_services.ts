import { invokeCommand } from '../bridge/invoke';
import { isDesktopShell } from '../bridge/shell';
import { fetchWithDiagnostics, readJsonWithDiagnostics } from '../diagnostics/fetch';
import { errorText, isRecord } from '../diagnostics/text';
import { currentAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { readLocalJson, writeLocal } from '../platform/local_store';
import { jsonOrUndefined, platformHeaders, platformUrl } from '../platform/request';
import { announceApiSubscriptionChange } from './api_catalog';
import { SIGN_UP_FIRST_TEXT } from './subscription_request';

// The page's small requests about Agents: the platform's Agent catalog, an
// Agent's runtime support on this machine, and thin wrappers of the desktop
// commands for host facts, runtime versions, the runtime cache, the local
// service and API configuration scripts.

export const DAEMON_RESTARTED_EVENT = 'orvane-daemon-restarted';
const CATALOG_UNAVAILABLE_TEXT = '工具目录暂时不可用';
const CATALOG_EMPTY_TEXT = '工具目录暂时为空';
const RUNTIME_SUPPORT_FAILURE_TEXT = '暂时无法检测 Agent 运行要求';
const SCRIPT_FAILURE_TEXT = 'API 配置脚本执行失败';

export type CatalogEntry = Record<string, unknown>;

export function agentCatalogCacheKey(baseUrl: string): string {
  return `orvane-agent-catalog:${baseUrl}`;
}

function cachedAgents(baseUrl: string): CatalogEntry[] | null {
  const stored = readLocalJson(agentCatalogCacheKey(baseUrl));
  if (!isRecord(stored) || typeof stored.fetchedAt !== 'number' || !Number.isFinite(stored.fetchedAt)) return null;
  return Array.isArray(stored.agents) && stored.agents.length > 0 ? (stored.agents as CatalogEntry[]) : null;
}

/** The platform's Agent catalog; when it cannot be read, the last stored one of any age. */
export async function fetchAgentCatalog(baseUrl: string): Promise<CatalogEntry[]> {
  try {
    const response = await fetchWithDiagnostics(platformUrl(baseUrl, '/v1/agents/catalog'), undefined, 'agent-catalog', baseUrl);
    const body = await readJsonWithDiagnostics(response, 'agent-catalog', baseUrl);
    if (!response.ok) {
      const message = isRecord(body) && isRecord(body.error) ? body.error.message : undefined;
      throw new Error(typeof message === 'string' && message.trim() !== '' ? message : CATALOG_UNAVAILABLE_TEXT);
    }
    const agents = isRecord(body) && Array.isArray(body.agents) ? (body.agents as CatalogEntry[]) : [];
    if (agents.length === 0) throw new Error(CATALOG_EMPTY_TEXT);
    writeLocal(agentCatalogCacheKey(baseUrl), JSON.stringify({ fetchedAt: Date.now(), agents }));
    return agents;
  } catch (error) {
    const cached = cachedAgents(baseUrl);
    if (cached) return cached;
    throw error instanceof Error ? error : new Error(CATALOG_UNAVAILABLE_TEXT);
  }
}

export interface RuntimeFacts {
  platform?: string;
  osVersion?: string;
  agentVersion?: string;
  architecture?: string;
  nodeVersion?: string;
  npmVersion?: string;
}

export interface RuntimeSupport {
  supported?: boolean;
  reason?: string;
  runtime?: Record<string, unknown>;
  capabilities?: Record<string, unknown>;
  [member: string]: unknown;
}

/** The query of a runtime-support request: only the facts that are known, in a fixed order. */
export function runtimeSupportQuery(facts: RuntimeFacts): string {
  const query = new URLSearchParams();
  const pairs: [string, string | undefined][] = [
    ['platform', facts.platform],
    ['osVersion', facts.osVersion],
    ['agentVersion', facts.agentVersion],
    ['arch', facts.architecture],
    ['nodeVersion', facts.nodeVersion],
    ['npmVersion', facts.npmVersion],
  ];
  for (const [name, value] of pairs) if (value) query.append(name, value);
  return query.toString();
}

/** Whether the platform supports running the Agent on this machine, with its runtime and capabilities. */
export async function fetchRuntimeSupport(agentId: string, facts: RuntimeFacts): Promise<RuntimeSupport> {
  const session = currentAccount();
  if (!session) throw new Error(SIGN_UP_FIRST_TEXT);
  const query = runtimeSupportQuery(facts);
  const path = `/v1/agents/${encodeURIComponent(agentId)}/runtime-support${query === '' ? '' : `?${query}`}`;
  const response = await fetch(platformUrl(platformBaseUrl(), path), {
    headers: platformHeaders({ token: session.accessToken }),
    cache: 'no-store',
  });
  const parsed = await jsonOrUndefined(response);
  const body = isRecord(parsed) ? parsed : {};
  if (!response.ok) {
    const nested = isRecord(body.error) ? body.error.message : undefined;
    const message = [body.message, nested].find((text): text is string => typeof text === 'string' && text.trim() !== '');
    throw new Error(message ?? RUNTIME_SUPPORT_FAILURE_TEXT);
  }
  return body as RuntimeSupport;
}

export interface HostSystemInfo {
  platform: string;
  osVersion: string;
  architecture: string;
}

export function readHostSystemInfo(): Promise<HostSystemInfo> {
  return invokeCommand<HostSystemInfo>('host_system_info');
}

export interface LocalRuntimeVersions {
  desktopVersion: string;
  daemonVersion: string | null;
}

export function readRuntimeVersions(): Promise<LocalRuntimeVersions> {
  return invokeCommand<LocalRuntimeVersions>('local_runtime_versions');
}

/** Restarts the background service and tells the views that what it serves may have changed. */
export async function restartLocalService(): Promise<LocalRuntimeVersions> {
  const versions = await invokeCommand<LocalRuntimeVersions>('force_restart_task_daemon');
  window.dispatchEvent(new Event(DAEMON_RESTARTED_EVENT));
  announceApiSubscriptionChange();
  return versions;
}

/** Renews the local runtime configurations of the installed Agents; nothing outside the desktop or signed out. */
export async function refreshRuntimeCache(agentVersions: Record<string, string>): Promise<unknown> {
  const session = currentAccount();
  if (!isDesktopShell() || !session) return '';
  return invokeCommand('refresh_agent_runtime_cache', {
    apiUrl: platformBaseUrl(),
    accessToken: session.accessToken,
    agentVersions,
  });
}

export interface ApiConfigScriptResult {
  transactionId: string;
  [member: string]: unknown;
}

/** Runs an Agent's API configuration script inside a configuration transaction of the desktop. */
export async function runApiConfigScript(
  script: string,
  interpreter: string,
  parameters: Record<string, unknown>,
): Promise<ApiConfigScriptResult> {
  try {
    return await invokeCommand<ApiConfigScriptResult>('execute_api_config_script', { request: { script, interpreter, parameters } });
  } catch (error) {
    const text = errorText(error);
    throw new Error(text.trim() !== '' ? text : SCRIPT_FAILURE_TEXT);
  }
}

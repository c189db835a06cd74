import { invokeCommand } from '../bridge/invoke';
import { isDesktopShell } from '../bridge/shell';
import { isRecord } from '../diagnostics/text';
import { accountGeneration, currentAccount } from '../platform/account_session';
import { subscriptionRequest } from './subscription_request';

// The API subscription catalog of the signed-in account. In the desktop the
// background service fetches and stores it; the page asks for a refresh,
// drops results that belong to another account or an older refresh, and
// tells its views that the catalog changed.

export const API_SUBSCRIPTION_CACHE_CHANGED_EVENT = 'orvane-api-subscription-cache-changed';
export const CATALOG_PATH = '/v1/api-subscription/catalog';

export const SIGN_IN_FIRST_TEXT = '请先登录';
export const INCOMPLETE_TEXT = '目录响应不完整，已保留本地缓存';
export const ACCOUNT_CHANGED_DISCARDED_TEXT = '登录状态已变化，已丢弃旧目录刷新结果';
export const ACCOUNT_CHANGED_CANCELLED_TEXT = '登录状态已变化，已取消目录刷新';
export const OVERTAKEN_TEXT = '目录刷新已过期，已丢弃旧结果';

export interface ApiCatalogGroup {
  id: string;
  name: string;
  groupType: string;
  key: string;
  sortOrder: number;
  multiplier: number;
  [member: string]: unknown;
}

export interface ApiCatalogModel {
  id: string;
  modelType: string;
  groupIds: string[];
  [member: string]: unknown;
}

export interface ApiCatalogModelType {
  key: string;
  displayName: string;
  [member: string]: unknown;
}

export interface ApiCatalogSnapshot {
  platformId: string;
  url: string;
  groups: ApiCatalogGroup[];
  models: ApiCatalogModel[];
  modelTypes: ApiCatalogModelType[];
  fetchedAt?: string;
}

const TYPE_KEYS: Readonly<Record<string, string>> = { gpt: 'openai', claude: 'anthropic', glm: 'zhipu' };

export function normalizeTypeKey(key: unknown): unknown {
  return typeof key === 'string' ? (TYPE_KEYS[key] ?? key) : key;
}

function withKey<T>(item: unknown, member: string): T {
  return (isRecord(item) ? { ...item, [member]: normalizeTypeKey(item[member]) } : item) as T;
}

/** The snapshot with its type keys normalised, or null when a required member is missing. */
export function normalizeApiCatalog(value: unknown): ApiCatalogSnapshot | null {
  if (!isRecord(value)) return null;
  const { platformId, url, groups, models, modelTypes } = value;
  if (platformId === undefined || platformId === null || url === undefined || url === null) return null;
  if (!Array.isArray(groups) || !Array.isArray(models) || !Array.isArray(modelTypes)) return null;
  return {
    ...value,
    platformId: platformId as string,
    url: url as string,
    groups: groups.map((group) => withKey<ApiCatalogGroup>(group, 'groupType')),
    models: models.map((model) => withKey<ApiCatalogModel>(model, 'modelType')),
    modelTypes: modelTypes.map((type) => {
      const normalized = withKey<ApiCatalogModelType>(type, 'key');
      return isRecord(type) && type.key === 'gpt' ? { ...normalized, displayName: 'OpenAI' } : normalized;
    }),
  };
}

export function announceApiSubscriptionChange(): void {
  window.dispatchEvent(new Event(API_SUBSCRIPTION_CACHE_CHANGED_EVENT));
}

interface InFlight {
  run: Promise<ApiCatalogSnapshot>;
  generation: number;
}

const inFlight = new Map<string, InFlight>();
const started = new Map<string, number>();

function refreshKey(baseUrl: string, accountId: string): string {
  return `${baseUrl.trim().replace(/\/+$/, '')}:${accountId}`;
}

async function fetchSnapshot(baseUrl: string): Promise<unknown> {
  if (isDesktopShell()) return invokeCommand('api_catalog_refresh', { apiUrl: baseUrl });
  return subscriptionRequest(baseUrl, CATALOG_PATH);
}

async function runRefresh(baseUrl: string, key: string, counter: number): Promise<ApiCatalogSnapshot> {
  const generation = accountGeneration();
  const accountId = currentAccount()?.accountId;
  if (!accountId) throw new Error(SIGN_IN_FIRST_TEXT);
  const snapshot = normalizeApiCatalog(await fetchSnapshot(baseUrl));
  if (!snapshot) throw new Error(INCOMPLETE_TEXT);
  const announceForSameAccount = () => {
    if (currentAccount()?.accountId === accountId) announceApiSubscriptionChange();
  };
  if (accountGeneration() !== generation) throw new Error(ACCOUNT_CHANGED_CANCELLED_TEXT);
  // The change listeners run synchronously and may change the account.
  announceForSameAccount();
  if (accountGeneration() !== generation) throw new Error(ACCOUNT_CHANGED_CANCELLED_TEXT);
  if (started.get(key) !== counter) throw new Error(OVERTAKEN_TEXT);
  announceForSameAccount();
  return { ...snapshot, fetchedAt: new Date().toISOString() };
}

/**
 * Refreshes the signed-in account's catalog: one refresh per service and
 * account at a time, shared by the callers meanwhile; a refresh whose account
 * changed under it fails instead of delivering the old account's catalog.
 */
export async function refreshApiCatalog(baseUrl: string): Promise<ApiCatalogSnapshot> {
  const session = currentAccount();
  if (!session) throw new Error(SIGN_IN_FIRST_TEXT);
  const key = refreshKey(baseUrl, session.accountId);
  const running = inFlight.get(key);
  if (running) {
    const result = await running.run;
    if (accountGeneration() !== running.generation) throw new Error(ACCOUNT_CHANGED_DISCARDED_TEXT);
    return result;
  }
  const counter = (started.get(key) ?? 0) + 1;
  started.set(key, counter);
  const entry: InFlight = { run: runRefresh(baseUrl, key, counter), generation: accountGeneration() };
  inFlight.set(key, entry);
  const forget = () => {
    if (inFlight.get(key) === entry) inFlight.delete(key);
  };
  entry.run.then(forget, forget);
  const result = await entry.run;
  if (accountGeneration() !== entry.generation) throw new Error(ACCOUNT_CHANGED_DISCARDED_TEXT);
  return result;
}

import { fetchWithDiagnostics, readJsonWithDiagnostics } from '../diagnostics/fetch';
import { errorFromAnswer, isRecord } from '../diagnostics/text';
import { trimTrailingSlash } from '../platform/base_url';
import { readLocalJson, writeLocal } from '../platform/local_store';
import type { NavigationItem } from '../shell/navigation';

// The platform's content pages for the sidebar, kept for a day so that a
// service that is away (or answers something broken) leaves the last good
// list in place.

const CACHE_LIFETIME_MS = 86_400_000;
const UNAVAILABLE_TEXT = '内容导航暂时不可用';

export function navigationCacheKey(baseUrl: string): string {
  return `orvane-navigation:${trimTrailingSlash(baseUrl)}`;
}

/** An https URL without credentials, in absolute form, or null. */
export function httpsUrl(value: string, base?: string): URL | null {
  try {
    const url = new URL(value, base);
    return url.protocol === 'https:' && url.username === '' && url.password === '' ? url : null;
  } catch {
    return null;
  }
}

/** The item with its URL made absolute, or null when it is not a valid item. */
function validItem(value: unknown, baseUrl: string): NavigationItem | null {
  if (!isRecord(value)) return null;
  const { id, label, iconKey, url, sortOrder } = value;
  if (typeof id !== 'string' || typeof label !== 'string' || typeof iconKey !== 'string' || typeof sortOrder !== 'number') return null;
  const absolute = typeof url === 'string' ? httpsUrl(url, baseUrl) : null;
  return absolute ? { id, label, iconKey, url: absolute.href, sortOrder } : null;
}

async function fetchNavigation(base: string): Promise<NavigationItem[]> {
  const response = await fetchWithDiagnostics(`${base}/v1/content/navigation`, undefined, 'remote-navigation', base);
  const body = await readJsonWithDiagnostics(response, 'remote-navigation', base);
  if (!response.ok) throw errorFromAnswer(body, UNAVAILABLE_TEXT);
  if (!isRecord(body) || !Array.isArray(body.items)) throw new Error('内容导航响应格式无效');
  const items = body.items.map((item) => validItem(item, base));
  // One bad item refuses the whole answer: a half list would replace a whole one.
  if (items.some((item) => item === null)) throw new Error('内容导航包含无效菜单，保留已有缓存');
  return items as NavigationItem[];
}

function freshCache(base: string, now: number): NavigationItem[] | null {
  const cached = readLocalJson(navigationCacheKey(base));
  if (!isRecord(cached) || typeof cached.fetchedAt !== 'number' || !Number.isFinite(cached.fetchedAt)) return null;
  if (now - cached.fetchedAt > CACHE_LIFETIME_MS || !Array.isArray(cached.items)) return null;
  return cached.items.map((item) => validItem(item, base)).filter((item): item is NavigationItem => item !== null);
}

/** The content pages of the platform, else a cache of at most a day; throws when neither has them. */
export async function loadNavigation(baseUrl: string): Promise<NavigationItem[]> {
  const base = trimTrailingSlash(baseUrl);
  if (base === '') return [];
  try {
    const items = await fetchNavigation(base);
    writeLocal(navigationCacheKey(base), JSON.stringify({ fetchedAt: Date.now(), items }));
    return items;
  } catch (error) {
    const cached = freshCache(base, Date.now());
    if (cached) return cached;
    throw error instanceof Error ? error : new Error(UNAVAILABLE_TEXT);
  }
}

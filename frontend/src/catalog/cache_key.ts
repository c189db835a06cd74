// The daemon key of an account's copy of the API subscription catalog: the
// daemon writes it when it refreshes the catalog; the page clears it when the
// account signs out.
export function apiCatalogCacheKey(baseUrl: string, accountId: string): string {
  return `api-subscription-catalog-cache-v2:${baseUrl.trim().replace(/\/+$/, '')}:${accountId}`;
}

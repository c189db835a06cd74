import { desktopShell } from '../bridge/shell';
import { readLocal, removeLocal } from './local_store';

// Build settings (frontend/CMakeLists.txt): the built-in service address, an
// address that wins over everything the page could be told (empty: none), and
// the product web site's host, whose subdomains may serve preview builds of
// the service.
const BUILT_IN_BASE_URL: string = (import.meta.env.VITE_ORVANE_PLATFORM_API_URL ?? 'https://api.orvane.app').trim();
const FIXED_BASE_URL: string = (import.meta.env.VITE_ORVANE_PLATFORM_FIXED_API_URL ?? '').trim();
const WEBSITE_HOST: string = (import.meta.env.VITE_ORVANE_WEBSITE_HOST ?? 'orvane.app').trim().toLowerCase();

export const PREVIEW_OVERRIDE_KEY = 'orvane-preview-platform-api-url';

export function trimTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return '';
  }
}

/** Whether a preview override may replace the built-in address. */
export function acceptsPreviewOverride(value: string, builtInHost: string, websiteHost: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(value);
  } catch {
    return false;
  }
  if (parsed.protocol !== 'https:') return false;
  const host = parsed.hostname.toLowerCase();
  if (builtInHost !== '' && host === builtInHost) return true;
  return websiteHost !== '' && (host === websiteHost || host.endsWith(`.${websiteHost}`));
}

/** The build settings and what the page was told, as `platformBaseUrl` reads them. */
export interface BaseUrlSources {
  readonly fixed: string;
  readonly fromShell: string | undefined;
  readonly override: string | null;
  readonly builtIn: string;
  readonly websiteHost: string;
}

/**
 * The address the sources give: the fixed build setting wins over everything
 * (a build pinned to one service must never be pointed elsewhere), then the
 * desktop's address, then an accepted preview override, then the built-in
 * address. `refused` says that the override was not accepted.
 */
export function resolveBaseUrl(sources: BaseUrlSources): { url: string; refused: boolean } {
  if (sources.fixed !== '') return { url: trimTrailingSlash(sources.fixed), refused: false };
  const fromShell = sources.fromShell?.trim();
  if (fromShell) return { url: trimTrailingSlash(fromShell), refused: false };
  const override = sources.override;
  if (override !== null) {
    if (acceptsPreviewOverride(override, hostOf(sources.builtIn), sources.websiteHost)) {
      return { url: trimTrailingSlash(override), refused: false };
    }
    return { url: trimTrailingSlash(sources.builtIn), refused: true };
  }
  return { url: trimTrailingSlash(sources.builtIn), refused: false };
}

/**
 * The platform service's base URL, read at every use so that a changed
 * override applies at once; a refused override is removed.
 */
export function platformBaseUrl(): string {
  const { url, refused } = resolveBaseUrl({
    fixed: FIXED_BASE_URL,
    fromShell: desktopShell()?.platformApiUrl,
    override: FIXED_BASE_URL === '' ? readLocal(PREVIEW_OVERRIDE_KEY) : null,
    builtIn: BUILT_IN_BASE_URL,
    websiteHost: WEBSITE_HOST,
  });
  if (refused) removeLocal(PREVIEW_OVERRIDE_KEY);
  return url;
}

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

/**
 * The platform service's base URL, read at every use so that a changed
 * override applies at once: the desktop's address, then the fixed build
 * setting, then an accepted preview override (a refused one is removed), then
 * the built-in address.
 */
export function platformBaseUrl(): string {
  const fromShell = desktopShell()?.platformApiUrl?.trim();
  if (fromShell) return trimTrailingSlash(fromShell);
  if (FIXED_BASE_URL !== '') return trimTrailingSlash(FIXED_BASE_URL);
  const override = readLocal(PREVIEW_OVERRIDE_KEY);
  if (override !== null) {
    if (acceptsPreviewOverride(override, hostOf(BUILT_IN_BASE_URL), WEBSITE_HOST)) return trimTrailingSlash(override);
    removeLocal(PREVIEW_OVERRIDE_KEY);
  }
  return trimTrailingSlash(BUILT_IN_BASE_URL);
}

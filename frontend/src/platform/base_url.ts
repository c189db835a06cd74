import { desktopShell } from '../bridge/shell';

// Set at build time (VITE_ORVANE_PLATFORM_API_URL); the desktop's
// ORVANE_PLATFORM_API_URL setting reaches the page as the shell's
// platformApiUrl and wins over it.
const BUILT_IN_BASE_URL: string = import.meta.env.VITE_ORVANE_PLATFORM_API_URL ?? 'https://api.orvane.app';

export function trimTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

/** The platform service's base URL, read at every use. */
export function platformBaseUrl(): string {
  const fromShell = desktopShell()?.platformApiUrl?.trim();
  return trimTrailingSlash(fromShell || BUILT_IN_BASE_URL.trim());
}

import { isDesktopShell } from '../bridge/shell';
import { readLocal, writeLocal } from '../platform/local_store';

// The page's light or dark appearance: kept in local storage, shown through
// the root element's data-theme (the palettes in theme.css key on it), and
// followed by the window's own frame inside the desktop.

export type Theme = 'light' | 'dark';

export const APPEARANCE_KEY = 'orvane.appearance';
export const THEME_CHANGED_EVENT = 'orvane-theme-changed';

/** Only the exact text "light" is light; anything else is the dark default. */
export function themeOf(value: string | null | undefined): Theme {
  return value === 'light' ? 'light' : 'dark';
}

export function currentTheme(): Theme {
  return themeOf(document.documentElement.getAttribute('data-theme'));
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
  window.dispatchEvent(new Event(THEME_CHANGED_EVENT));
  if (!isDesktopShell()) return;
  // The window module is loaded on demand; the frame's theme is cosmetic, so a failure is ignored.
  void import('../shell/window').then(({ setWindowTheme }) => setWindowTheme(theme)).catch(() => {});
}

export function setAppearance(theme: Theme): void {
  writeLocal(APPEARANCE_KEY, theme);
  applyTheme(theme);
}

let initialised = false;

/** Applies the stored appearance and follows changes made by other documents of this origin. */
export function initTheme(): void {
  applyTheme(themeOf(readLocal(APPEARANCE_KEY)));
  if (initialised) return;
  initialised = true;
  window.addEventListener('storage', (event) => {
    if (event.key === APPEARANCE_KEY) applyTheme(themeOf(event.newValue));
  });
}

/** Subscribes to theme changes; answers the unsubscribe function. */
export function subscribeTheme(listener: (theme: Theme) => void): () => void {
  const onChange = () => listener(currentTheme());
  window.addEventListener(THEME_CHANGED_EVENT, onChange);
  return () => window.removeEventListener(THEME_CHANGED_EVENT, onChange);
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';

type Appearance = typeof import('./appearance');

describe('appearance', () => {
  let appearance: Appearance;
  let shell: StubShell;
  let changes: number;
  const onChange = () => (changes += 1);
  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
    shell = new StubShell().install();
    appearance = await import('./appearance');
    changes = 0;
    window.addEventListener(appearance.THEME_CHANGED_EVENT, onChange);
  });
  afterEach(async () => {
    window.removeEventListener(appearance.THEME_CHANGED_EVENT, onChange);
    // The window module loads on demand: let its calls reach this test's shell.
    await vi.dynamicImportSettled();
    removeShell();
  });

  it.each<[string | null, 'light' | 'dark']>([
    ['light', 'light'],
    ['Light', 'dark'],
    ['LIGHT', 'dark'],
    [' light', 'dark'],
    ['dark', 'dark'],
    ['', 'dark'],
    [null, 'dark'],
  ])('a stored %j starts the page %s', (stored, theme) => {
    if (stored !== null) localStorage.setItem('orvane.appearance', stored);
    appearance.initTheme();
    expect(document.documentElement.dataset.theme).toBe(theme);
    expect(appearance.currentTheme()).toBe(theme);
    expect(changes).toBe(1);
  });

  it('a choice is stored, applied, announced and given to the window frame', async () => {
    appearance.initTheme();
    appearance.setAppearance('light');
    expect(localStorage.getItem('orvane.appearance')).toBe('light');
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(changes).toBe(2);
    await vi.waitFor(() => expect(shell.windowCalls.map((c) => c.args)).toEqual([{ theme: 'dark' }, { theme: 'light' }]));
  });

  it('follows a change of the key made by another document', () => {
    appearance.initTheme();
    window.dispatchEvent(new StorageEvent('storage', { key: 'orvane.appearance', newValue: 'light' }));
    expect(appearance.currentTheme()).toBe('light');
    window.dispatchEvent(new StorageEvent('storage', { key: 'other', newValue: 'dark' }));
    expect(appearance.currentTheme()).toBe('light');
    window.dispatchEvent(new StorageEvent('storage', { key: 'orvane.appearance', newValue: 'Light' }));
    expect(appearance.currentTheme()).toBe('dark');
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { acceptsPreviewOverride, platformBaseUrl, PREVIEW_OVERRIDE_KEY, resolveBaseUrl } from './base_url';

describe('the platform base URL', () => {
  afterEach(() => {
    removeShell();
    localStorage.clear();
  });

  it.each([
    ['https://preview.orvane.app', true],
    ['https://a.b.orvane.app:8443/api', true],
    ['https://orvane.app/', true],
    ['https://api.orvane.app', true],
    ['http://preview.orvane.app', false],
    ['https://evilorvane.app', false],
    ['https://orvane.app.evil.test', false],
    ['not a url', false],
  ])('the override %s is accepted: %s', (value, accepted) => {
    expect(acceptsPreviewOverride(value, 'api.orvane.app', 'orvane.app')).toBe(accepted);
  });

  it('an accepted override is used without its trailing slash', () => {
    localStorage.setItem(PREVIEW_OVERRIDE_KEY, 'https://preview.orvane.app/');
    expect(platformBaseUrl()).toBe('https://preview.orvane.app');
  });

  it('a refused override is removed and the built-in address used', () => {
    localStorage.setItem(PREVIEW_OVERRIDE_KEY, 'http://preview.orvane.app');
    expect(platformBaseUrl()).toBe('https://api.orvane.app');
    expect(localStorage.getItem(PREVIEW_OVERRIDE_KEY)).toBeNull();
  });

  it("the desktop's address wins over an override", () => {
    localStorage.setItem(PREVIEW_OVERRIDE_KEY, 'https://preview.orvane.app');
    const shell = new StubShell().install();
    shell.platformApiUrl = 'http://127.0.0.1:4000/';
    expect(platformBaseUrl()).toBe('http://127.0.0.1:4000');
  });

  const sources = {
    fixed: '',
    fromShell: undefined,
    override: null,
    builtIn: 'https://api.orvane.app',
    websiteHost: 'orvane.app',
  };
  it.each([
    ['the fixed address over the desktop and an override', { fixed: 'https://pinned.example/', fromShell: 'http://127.0.0.1:4000', override: 'https://preview.orvane.app' }, 'https://pinned.example'],
    ['the fixed address over a refused override', { fixed: 'https://pinned.example', override: 'http://bad.test' }, 'https://pinned.example'],
    ["the desktop's address over an override", { fromShell: 'http://127.0.0.1:4000/', override: 'https://preview.orvane.app' }, 'http://127.0.0.1:4000'],
    ['a blank desktop address falls through', { fromShell: '  ' }, 'https://api.orvane.app'],
  ])('%s', (_name, given, expected) => {
    expect(resolveBaseUrl({ ...sources, ...given }).url).toBe(expected);
  });
});

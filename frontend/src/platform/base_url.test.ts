import { afterEach, describe, expect, it } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { acceptsPreviewOverride, platformBaseUrl, PREVIEW_OVERRIDE_KEY } from './base_url';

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
});

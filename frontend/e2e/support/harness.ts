import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, inject } from 'vitest';
import { FakeDesktop } from '../fake_shell/fake_desktop';
import { launchChromium } from './browser';
import { serveFolder, type StaticServer } from './static_server';

export interface HarnessPage {
  page: Page;
  desktop: FakeDesktop;
  close(): Promise<void>;
}

export interface OpenOptions {
  platformApiUrl?: string;
  /** Called before the page loads (for example to install Playwright's clock). */
  beforeLoad?: (page: Page) => Promise<void>;
  /** Set the fake desktop up before the page can call it. */
  desktop?: (desktop: FakeDesktop) => void;
}

export interface BrowserOptions {
  /** Further Chromium flags for the suite's browser. */
  args?: readonly string[];
}

/** One Chromium and one server of a built folder per suite file; a fresh context per page. */
function usePage(
  dist: 'harnessDist' | 'appDist',
  ready: (page: Page) => Promise<unknown>,
  browserOptions: BrowserOptions = {},
): (options?: OpenOptions) => Promise<HarnessPage> {
  let browser: Browser;
  let server: StaticServer;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(browserOptions.args), serveFolder(inject(dist))]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return async (options = {}) => {
    const context: BrowserContext = await browser.newContext();
    const page = await context.newPage();
    const desktop = new FakeDesktop({ platformApiUrl: options.platformApiUrl });
    options.desktop?.(desktop);
    await desktop.attach(page);
    await options.beforeLoad?.(page);
    await page.goto(server.url + '/');
    await ready(page);
    return { page, desktop, close: () => context.close() };
  };
}

/** The harness page: the page's modules without a view, as `window.__orvaneHarness`. */
export function useHarness(): (options?: OpenOptions) => Promise<HarnessPage> {
  return usePage('harnessDist', (page) => page.waitForFunction(() => (window as any).__orvaneHarness !== undefined));
}

/**
 * The built application itself, once it shows its window or, for a blocked
 * version, only the update screen (which may come before the window ever
 * renders when the update policy answers quickly).
 */
export function useApp(browserOptions: BrowserOptions = {}): (options?: OpenOptions) => Promise<HarnessPage> {
  return usePage('appDist', (page) => page.waitForSelector('#root .window, #root .desktop-update-screen'), browserOptions);
}

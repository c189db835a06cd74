import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { serveFolder, type StaticServer } from '../support/static_server';
import { makeTestHome, type TestHome } from '../support/test_home';
import { startWebKitWebDriver, WebDriverSession, type DriverProcess } from './webdriver';

// WebKitGTK's own browser, which every WebKitGTK install ships: proves the
// client against the real driver before the desktop window takes its place.
const MINIBROWSER = process.env.ORVANE_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

describe('the WebDriver client drives WebKitGTK', () => {
  let home: TestHome;
  let driver: DriverProcess;
  let server: StaticServer;
  let session: WebDriverSession;

  beforeAll(async () => {
    home = makeTestHome();
    server = await serveFolder(inject('harnessDist'));
    driver = await startWebKitWebDriver(home.env);
    session = await WebDriverSession.create(driver.url, MINIBROWSER, ['--automation']);
  });
  afterAll(async () => {
    await session?.delete().catch(() => {});
    await driver?.stop();
    await server?.close();
    home?.remove();
  });

  it('loads a page and runs functions in it', async () => {
    await session.navigate(server.url + '/');
    expect(await session.currentUrl()).toBe(server.url + '/');
    await expect
      .poll(() => session.execute<string>('return document.getElementById("root").textContent'))
      .toBe('harness ready');
    expect(await session.evaluate(async (n: number) => n * 2, 21)).toBe(42);
    expect(await session.evaluate(() => (window as unknown as Record<string, unknown>).__ORVANE_SHELL__ ?? null, null)).toBeNull();
    await expect(session.evaluate(() => Promise.reject('plain text'), null)).rejects.toThrow('"plain text"');
  });

  it('reads the window rectangle', async () => {
    const rect = await session.windowRect();
    expect(rect.width).toBeGreaterThan(0);
    expect(rect.height).toBeGreaterThan(0);
  });
});

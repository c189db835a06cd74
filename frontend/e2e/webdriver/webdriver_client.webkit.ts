import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { serveFolder, type StaticServer } from '../support/static_server';
import { startWebKitWebDriver, WebDriverSession, type DriverProcess } from './webdriver';

// WebKitGTK's own browser, which every WebKitGTK install ships: proves the
// client against the real driver before the desktop window takes its place.
const MINIBROWSER = process.env.ORVANE_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

describe('the WebDriver client drives WebKitGTK', () => {
  let home: string;
  let driver: DriverProcess;
  let server: StaticServer;
  let session: WebDriverSession;

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'orvane-webkit-'));
    server = await serveFolder(inject('harnessDist'));
    driver = await startWebKitWebDriver({
      ...process.env,
      HOME: home,
      TMPDIR: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: home,
    });
    session = await WebDriverSession.create(driver.url, MINIBROWSER, ['--automation']);
  });
  afterAll(async () => {
    await session?.delete().catch(() => {});
    await driver?.stop();
    await server?.close();
    rmSync(home, { recursive: true, force: true });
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

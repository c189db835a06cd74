import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakePlatform, type FakePlatform } from '../fake_platform/fake_platform';
import { makeTestHome, type TestHome } from '../support/test_home';
import { startWebKitWebDriver, WebDriverSession, type DriverProcess } from '../webdriver/webdriver';

// The built page inside the real orvane-desktop window (ctest passes the
// program), driven through WebKitWebDriver on a screen of its own.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;

describe('the page in the real desktop window', () => {
  let home: TestHome;
  let platform: FakePlatform;
  let driver: DriverProcess;
  let session: WebDriverSession;

  beforeAll(async () => {
    if (!DESKTOP) throw new Error('ORVANE_DESKTOP_BIN names the orvane-desktop program under test');
    home = makeTestHome();
    // The page's account start talks to the platform: keep it on loopback.
    platform = await startFakePlatform({ routes: [] });
    driver = await startWebKitWebDriver({ ...home.env, ORVANE_PLATFORM_API_URL: platform.url });
    session = await WebDriverSession.create(driver.url, DESKTOP, ['--automation']);
  });
  afterAll(async () => {
    await session?.delete().catch(() => {});
    await driver?.stop();
    await platform?.stop();
    home?.remove();
  });

  it('loads the built page from the embedded store', async () => {
    expect(await session.currentUrl()).toBe('orvane://app/index.html');
    await expect.poll(() => session.execute<boolean>('return document.querySelector("#root .window") !== null')).toBe(true);
    const page = await session.evaluate(
      () => ({
        title: document.title,
        lang: document.documentElement.lang,
        scripts: [...document.scripts].map((s) => s.src),
        sheets: [...document.styleSheets].map((s) => s.href),
        bodyMargin: getComputedStyle(document.body).marginTop,
      }),
      null,
    );
    expect(page).toMatchObject({ title: '一站式 Agent 工具箱', lang: 'zh-CN', bodyMargin: '0px' });
    expect(page.scripts).toEqual([expect.stringMatching(/^orvane:\/\/app\/assets\/index-[\w-]+\.js$/)]);
    expect(page.sheets).toEqual([expect.stringMatching(/^orvane:\/\/app\/assets\/index-[\w-]+\.css$/)]);
  });
});

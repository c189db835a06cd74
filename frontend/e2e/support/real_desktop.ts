import { createConnection } from 'node:net';
import { join } from 'node:path';
import { startFakePlatform, type FakePlatform, type ScenarioRoute } from '../fake_platform/fake_platform';
import { makeTestHome, type TestHome } from './test_home';
import { startWebKitWebDriver, WebDriverSession, type DriverProcess } from '../webdriver/webdriver';

/** A real orvane-desktop window on a screen of its own, in the test's own folders, with a loopback fake platform. */
export interface RealDesktop {
  home: TestHome;
  platform: FakePlatform;
  driver: DriverProcess;
  session: WebDriverSession;
}

export async function startRealDesktop(program: string | undefined, routes: ScenarioRoute[] = []): Promise<RealDesktop> {
  if (!program) throw new Error('ctest names the desktop program under test (ORVANE_DESKTOP_BIN, ORVANE_DESKTOP_TEST_BODIES_BIN)');
  const home = makeTestHome();
  // The page's account start talks to the platform: keep it on loopback.
  const platform = await startFakePlatform({ routes });
  const driver = await startWebKitWebDriver({
    ...home.env,
    ORVANE_PLATFORM_API_URL: platform.url,
    // A daemon the desktop starts must not take the shared router port.
    ORVANE_API_ROUTER_ADDRESS: '127.0.0.1:0',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  });
  const session = await WebDriverSession.create(driver.url, program, ['--automation']);
  await session.setScriptTimeout(30_000);
  return { home, platform, driver, session };
}

export async function stopRealDesktop(desktop: RealDesktop | undefined): Promise<void> {
  if (!desktop) return;
  await desktop.session.delete().catch(() => {});
  await desktop.driver.stop();
  await stopDaemon(desktop.home.env.XDG_RUNTIME_DIR!);
  await desktop.platform.stop();
  desktop.home.remove();
}

/** Ends the daemon that the desktop started in the test's own runtime folder (the desktop leaves it running). */
function stopDaemon(runtimeDir: string): Promise<void> {
  return new Promise((resolve) => {
    const socket = createConnection(join(runtimeDir, 'orvane', 'Orvane.sock'));
    socket.on('connect', () => socket.end('{"version":17,"action":"shutdown"}\n'));
    socket.on('error', () => resolve());
    socket.on('close', () => resolve());
  });
}

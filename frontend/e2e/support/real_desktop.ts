import { readFileSync } from 'node:fs';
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

/** The platform routes of a first start: the page signs up a new account and registers the device. */
export function firstStartRoutes(): ScenarioRoute[] {
  const ok = (method: string, path: string): ScenarioRoute => ({ method, path, responses: [{ body: {} }] });
  return [
    {
      method: 'POST',
      path: '/v1/auth/first-register',
      responses: [{ body: { accountId: 'acc-1', generatedEmail: 'acc-1@auto.test', accessToken: 'token-acc-1', expiresIn: 3600 } }],
    },
    ok('POST', '/v1/devices/register'),
    ok('GET', '/v1/account/operational-settings'),
    ok('GET', '/v1/content/operational-settings'),
    ok('POST', '/v1/diagnostics/events'),
  ];
}

export interface RealDesktopOptions {
  /** More of the desktop's environment (its settings). */
  env?: NodeJS.ProcessEnv;
}

export async function startRealDesktop(
  program: string | undefined,
  routes: ScenarioRoute[] = [],
  options: RealDesktopOptions = {},
): Promise<RealDesktop> {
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
    ...options.env,
  });
  try {
    const session = await WebDriverSession.create(driver.url, program, ['--automation']);
    await session.setScriptTimeout(30_000);
    return { home, platform, driver, session };
  } catch (error) {
    await driver.stop();
    await platform.stop();
    home.remove();
    throw error;
  }
}

export async function stopRealDesktop(desktop: RealDesktop | undefined): Promise<void> {
  if (!desktop) return;
  await stopRunningSessions(desktop.session).catch(() => {});
  await desktop.session.delete().catch(() => {});
  await desktop.driver.stop();
  await stopDaemon(desktop.home);
  await desktop.platform.stop();
  desktop.home.remove();
}

/** Session hosts outlive the daemon: stops, through the window, the sessions a test left running. */
async function stopRunningSessions(session: WebDriverSession): Promise<void> {
  await session.evaluate(async () => {
    const shell = window.__ORVANE_SHELL__!;
    const sessions = (await shell.invoke('session_list')) as { sessionId: string; status: string }[];
    for (const s of sessions) if (s.status === 'running') await shell.invoke('session_stop', { sessionId: s.sessionId }).catch(() => {});
  }, null);
}

/**
 * Ends the daemon that the desktop started in the test's own folders (the desktop leaves it running): asked to shut
 * down, and killed by the pid the desktop recorded when it has not answered within a few seconds (a daemon still
 * starting on a loaded machine).
 */
function stopDaemon(home: TestHome): Promise<void> {
  return new Promise((resolve) => {
    const socket = createConnection(join(home.env.XDG_RUNTIME_DIR!, 'orvane', 'Orvane.sock'));
    const timer = setTimeout(() => {
      socket.destroy();
      killRecordedDaemon(home);
      resolve();
    }, 5_000);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    socket.on('connect', () => socket.end('{"version":17,"action":"shutdown"}\n'));
    socket.on('error', done);
    socket.on('close', done);
  });
}

/** The pid of the daemon that the desktop started, as its endpoint record names it; undefined without a record. */
export function recordedDaemonPid(home: TestHome): number | undefined {
  try {
    const record = JSON.parse(readFileSync(join(home.env.LOCALAPPDATA!, 'Orvane', 'task-daemon', 'endpoint.json'), 'utf8'));
    return Number.isInteger(record.pid) && record.pid > 1 ? record.pid : undefined;
  } catch {
    return undefined;
  }
}

function killRecordedDaemon(home: TestHome): void {
  const pid = recordedDaemonPid(home);
  try {
    if (pid !== undefined) process.kill(pid, 'SIGKILL');
  } catch {
    // The process is gone.
  }
}

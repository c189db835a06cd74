import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defineBridgeContract, type ShellTarget } from '../bridge_contract';
import { waitUntil } from '../support/desktop_page';
import { startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';
import type { WebDriverSession } from '../webdriver/webdriver';

// The built page inside the real orvane-desktop window (ctest passes the
// program), driven through WebKitWebDriver on a screen of its own, and the
// page's bridge contract against the real shell.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;
// The same desktop with a test body for a channel command (no family has a
// real one yet).
const DESKTOP_TEST_BODIES = process.env.ORVANE_DESKTOP_TEST_BODIES_BIN;

const INVALID_ENABLED =
  'invalid args `enabled` for command `set_diagnostics_enabled`: invalid type: string "true", expected a boolean';

type Desktop = RealDesktop;

async function startDesktop(program: string | undefined): Promise<Desktop> {
  const desktop = await startRealDesktop(program);
  // The page's shell is defined before any page script runs; wait for the page itself.
  await waitUntil(() => desktop.session.execute<boolean>('return document.querySelector("#root .window") !== null'), 'the window', 20_000);
  return desktop;
}

/** Resizes the real window; the desktop then emits "resized" itself. */
async function resizeWindow(session: WebDriverSession, size: { width: number; height: number }): Promise<void> {
  await session.setWindowRect(size);
  await waitUntil(
    () => session.execute<boolean>('return innerWidth === arguments[0] && innerHeight === arguments[1]', [size.width, size.height]),
    'the resized page',
    20_000,
  );
  // Let an event that is on its way arrive.
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));');
}

function realTarget(desktop: () => Desktop): Omit<ShellTarget, 'channelCommand'> {
  return {
    evaluate: (fn, arg) => desktop().session.evaluate(fn, arg),
    valueCommand: { name: 'diagnostics_settings', check: (value) => expect(value).toEqual({ enabled: true }) },
    failingCommand: { name: 'set_diagnostics_enabled', args: { enabled: 'true' }, text: INVALID_ENABLED },
    emitWindowEvent: (event, payload) => {
      if (event !== 'resized') throw new Error(`only the window itself emits ${event}`);
      return resizeWindow(desktop().session, payload as { width: number; height: number });
    },
  };
}

/** A loopback site of another origin: its page and whatever it is asked for. */
async function serveOtherOrigin(): Promise<{ url: string; server: Server }> {
  const server = createServer((_, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>other origin</title><p>other origin</p>');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  return { url: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/`, server };
}

describe('the page in the real desktop window', () => {
  let desktop: Desktop;
  let other: { url: string; server: Server };

  beforeAll(async () => {
    other = await serveOtherOrigin();
    desktop = await startDesktop(DESKTOP);
  });
  afterAll(async () => {
    await stopRealDesktop(desktop);
    await new Promise((resolve) => other?.server.close(resolve));
  });

  it('loads the built page from the embedded store', async () => {
    const { session } = desktop;
    expect(await session.currentUrl()).toBe('orvane://app/index.html');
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

  describe('keeps the bridge contract', () => {
    defineBridgeContract(realTarget(() => desktop));
  });

  it('gives the page the shell and the platform address it was told', async () => {
    const shell = await desktop.session.evaluate(() => {
      const s = window.__ORVANE_SHELL__;
      return { present: s !== undefined, frozen: Object.isFrozen(s), url: s?.platformApiUrl, handlers: typeof (window as { webkit?: unknown }).webkit };
    }, null);
    // The message handler lives in a private world the page cannot reach.
    expect(shell).toEqual({ present: true, frozen: true, url: desktop.platform.url, handlers: 'undefined' });
  });

  it('answers terminal_settings', async () => {
    const settings = await desktop.session.evaluate(() => window.__ORVANE_SHELL__!.invoke('terminal_settings'), null);
    expect(settings).toMatchObject({ platform: 'linux', selected: expect.any(String), options: expect.any(Array) });
  });

  it('leaves the settings file alone when an argument has the wrong type', async () => {
    const { session, home } = desktop;
    const file = join(home.env.LOCALAPPDATA!, 'Orvane', 'settings.json');
    const set = (enabled: unknown) =>
      session.evaluate(
        (value) => window.__ORVANE_SHELL__!.invoke('set_diagnostics_enabled', { enabled: value }).then(
          (answer) => ({ answer }),
          (error: unknown) => ({ error }),
        ),
        enabled,
      );
    expect(await set(false)).toEqual({ answer: { enabled: false } });
    const saved = readFileSync(file, 'utf8');
    expect(saved).toBe('{\n  "enabled": false,\n  "terminalPreference": null\n}');
    expect(await set('true')).toEqual({ error: INVALID_ENABLED });
    expect(readFileSync(file, 'utf8')).toBe(saved);
    expect(await set(true)).toEqual({ answer: { enabled: true } });
  });

  it('gives a frame of another origin no way in, and keeps the window on the app', async () => {
    const { session } = desktop;
    const before = await session.windowRect();
    await session.evaluate(
      (src) =>
        new Promise<void>((resolve) => {
          const frame = document.createElement('iframe');
          frame.src = src;
          frame.onload = () => resolve();
          document.body.appendChild(frame);
        }),
      other.url,
    );
    await session.switchToFrame(0);
    try {
      const attempts = await session.evaluate(async () => {
        const tryIt = async (attempt: () => unknown) => {
          try {
            await attempt();
            return 'reached';
          } catch {
            return 'refused';
          }
        };
        const parentShell = () => (window.parent as unknown as { __ORVANE_SHELL__: { invoke(c: string, a: unknown): unknown } }).__ORVANE_SHELL__;
        return {
          origin: location.origin,
          ownShell: typeof window.__ORVANE_SHELL__,
          handlers: typeof (window as { webkit?: unknown }).webkit,
          parentCommand: await tryIt(() => parentShell().invoke('set_diagnostics_enabled', { enabled: false })),
          parentWindow: await tryIt(() => (parentShell() as unknown as { window(o: string, a: unknown): unknown }).window('set_size', { width: 900, height: 600 })),
          parentDocument: await tryIt(() => window.parent.document.dispatchEvent(new CustomEvent('orvane-bridge:request', { detail: '1 {}' }))),
        };
      }, null);
      expect(attempts).toEqual({
        origin: other.url.replace(/\/$/, ''),
        ownShell: 'undefined',
        handlers: 'undefined',
        parentCommand: 'refused',
        parentWindow: 'refused',
        parentDocument: 'refused',
      });
    } finally {
      await session.switchToFrame(null);
    }
    expect(await session.evaluate(() => window.__ORVANE_SHELL__!.invoke('diagnostics_settings'), null)).toEqual({ enabled: true });
    expect(await session.windowRect()).toEqual(before);

    // The main frame never leaves the app's origin, and its shell stays.
    await session.execute('window.location.href = arguments[0]; return true;', [other.url]);
    await session.executeAsync('setTimeout(arguments[0], 300);');
    expect(await session.currentUrl()).toBe('orvane://app/index.html');
    expect(await session.evaluate(() => window.__ORVANE_SHELL__!.invoke('diagnostics_settings'), null)).toEqual({ enabled: true });
  });
});

describe('the real shell delivers channel messages', () => {
  let desktop: Desktop;
  beforeAll(async () => {
    desktop = await startDesktop(DESKTOP_TEST_BODIES);
  });
  afterAll(() => stopRealDesktop(desktop));

  defineBridgeContract({
    ...realTarget(() => desktop),
    channelCommand: { name: 'session_stream_start', argKey: 'onEvent', args: { sessionId: 's1' }, count: 200 },
  });
});

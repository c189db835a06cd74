import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';

// The page's display layouts size the real orvane-desktop window through the
// desktop's window operations (ctest passes the program).
describe('the page lays out the real desktop window', () => {
  let desktop: RealDesktop;
  beforeAll(async () => {
    desktop = await startRealDesktop(process.env.ORVANE_DESKTOP_BIN);
  });
  afterAll(() => stopRealDesktop(desktop));

  it('portrait resizes the window to the computed size, and leaving restores the saved placement', async () => {
    const { session } = desktop;
    await expect.poll(() => session.execute<boolean>('return document.querySelector("#root .window") !== null'), { timeout: 20_000 }).toBe(true);
    const desktopRect = await session.windowRect();
    // The settings view offers the switch; a start in portrait takes the same road.
    await session.execute('localStorage.setItem("orvane.displayLayout", "portrait"); location.reload();');
    await expect.poll(() => session.execute<string>('return document.documentElement.dataset.layout ?? ""'), { timeout: 20_000 }).toBe('portrait');
    // The Xvfb screen is 1920 × 1080 at scale 1 without panels: 640 × 960.
    await expect.poll(() => session.execute<number[]>('return [window.innerWidth, window.innerHeight]')).toEqual([640, 960]);
    expect((await session.windowRect()).width).toBe(640);

    const exitButton = 'document.querySelector(\'[aria-label="退出竖屏展示"]\')';
    // The layout's attribute can come before the portrait view's first render.
    await expect.poll(() => session.execute<boolean>(`return ${exitButton} !== null`)).toBe(true);
    await session.execute(`${exitButton}.click()`);
    await expect.poll(() => session.execute<string>('return document.documentElement.dataset.layout ?? ""')).toBe('desktop');
    await expect.poll(() => session.windowRect()).toEqual(desktopRect);
  });
});

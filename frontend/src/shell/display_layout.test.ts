import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { FakeWindow } from './fake_window';

type Layout = typeof import('./display_layout');
const GEOMETRY_KEY = 'orvane.desktopWindowGeometry';
const FULL_HD = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } };

describe('display layouts on the desktop window', () => {
  let shell: StubShell;
  let layout: Layout;
  let announced: number;
  const onAnnounce = () => (announced += 1);

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    delete document.documentElement.dataset.layout;
    delete document.documentElement.dataset.presentationText;
    shell = new StubShell().install();
    layout = await import('./display_layout');
    announced = 0;
    window.addEventListener('orvane-display-layout', onAnnounce);
  });
  afterEach(() => {
    window.removeEventListener('orvane-display-layout', onAnnounce);
    removeShell();
  });

  const windowOps = () => shell.windowCalls.map((call) => call.command);

  it('entering portrait saves the desktop placement and centres a 2:3 window', async () => {
    const win = new FakeWindow(FULL_HD).install(shell);
    win.maximized = true;
    await layout.setDisplayLayout('portrait');
    expect(JSON.parse(localStorage.getItem(GEOMETRY_KEY)!)).toEqual({ width: 1360, height: 860, x: 100, y: 50, maximized: true });
    expect(win.inner).toEqual({ width: 640, height: 960 });
    expect(win.minSize).toEqual({ width: 320, height: 480 });
    expect(win.position).toEqual({ x: 640, y: 40 });
    expect(win.maximized).toBe(false);
    expect(document.documentElement.dataset.layout).toBe('portrait');
    expect(localStorage.getItem('orvane.displayLayout')).toBe('portrait');
    expect(announced).toBe(1);
    expect(layout.terminalFontSize()).toBe(12);

    await layout.setDisplayLayout('desktop');
    expect(win.inner).toEqual({ width: 1360, height: 860 });
    expect(win.position).toEqual({ x: 100, y: 50 });
    expect(win.maximized).toBe(true);
    expect(layout.currentDisplayLayout()).toBe('desktop');
  });

  it('on a scaled monitor sizes in logical and places in physical pixels', async () => {
    const win = new FakeWindow(FULL_HD, 2).install(shell);
    await layout.setDisplayLayout('portrait');
    // 960 × 540 logical available: 317 × 475 logical.
    expect(win.inner).toEqual({ width: 634, height: 950 });
    expect(win.position).toEqual({ x: 643, y: 25 });
  });

  it('a restart in portrait reuses the saved placement instead of capturing the portrait window', async () => {
    const win = new FakeWindow(FULL_HD).install(shell);
    localStorage.setItem('orvane.displayLayout', 'portrait');
    localStorage.setItem(GEOMETRY_KEY, JSON.stringify({ width: 1500, height: 900, x: 200, y: 100, maximized: false }));
    localStorage.setItem('orvane.presentationText', 'extra');
    await layout.restoreDisplayPreferences();
    expect(windowOps()).not.toContain('outer_position');
    expect(layout.currentPresentationText()).toBe('extra');
    expect(layout.terminalFontSize()).toBe(16);
    await layout.setDisplayLayout('desktop');
    expect(win.inner).toEqual({ width: 1500, height: 900 });
    expect(win.position).toEqual({ x: 200, y: 100 });
  });

  it('leaving portrait without a saved placement uses 1360 × 860 at (80, 80), fitted into the area', async () => {
    const win = new FakeWindow({ position: { x: 0, y: 0 }, size: { width: 1280, height: 720 } }).install(shell);
    document.documentElement.dataset.layout = 'portrait';
    await layout.setDisplayLayout('desktop');
    expect(win.inner).toEqual({ width: 1280, height: 683 });
    expect(win.position).toEqual({ x: 0, y: 0 });
    expect(win.minSize).toEqual({ width: 800, height: 520 });
  });

  it('a failed switch restores the placement and the layout, and throws', async () => {
    const win = new FakeWindow(FULL_HD).install(shell);
    shell.answerWindow('set_size', (args) => {
      if (args?.physical) {
        win.inner = { width: Number(args.width), height: Number(args.height) };
        return null;
      }
      throw '窗口尺寸无法调整';
    });
    await expect(layout.setDisplayLayout('portrait')).rejects.toBe('窗口尺寸无法调整');
    expect(layout.currentDisplayLayout()).toBe('desktop');
    expect(win.inner).toEqual({ width: 1360, height: 860 });
    expect(announced).toBe(1);
    // A later switch is not blocked by the failed one.
    shell.answerWindow('set_size', () => null);
    await layout.setDisplayLayout('portrait');
    expect(layout.currentDisplayLayout()).toBe('portrait');
  });

  it('outside the desktop only the attributes change', async () => {
    removeShell();
    await layout.setDisplayLayout('portrait');
    expect(layout.currentDisplayLayout()).toBe('portrait');
    expect(localStorage.getItem(GEOMETRY_KEY)).toBeNull();
  });
});

describe('keeping the window in the work area', () => {
  afterEach(() => {
    removeShell();
    vi.useRealTimers();
  });

  it('fits a window that sticks out 150 ms after the last event, and follows the area', async () => {
    vi.resetModules();
    vi.useFakeTimers();
    delete document.documentElement.dataset.layout;
    const shell = new StubShell().install();
    const win = new FakeWindow({ position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } }).install(shell);
    win.position = { x: 1000, y: 500 };
    const { keepWindowInWorkArea } = await import('./window');
    await keepWindowInWorkArea();
    expect(shell.listenerCount()).toBe(3);

    await vi.advanceTimersByTimeAsync(100);
    shell.emitWindowEvent('moved');
    await vi.advanceTimersByTimeAsync(100);
    expect(win.position).toEqual({ x: 1000, y: 500 });
    await vi.advanceTimersByTimeAsync(60);
    expect(win.position).toEqual({ x: 560, y: 143 });
    expect(win.minSize).toEqual({ width: 800, height: 520 });
    expect(win.maxSize).toEqual({ width: 1920, height: 1003 });

    const sizeCalls = () => shell.windowCalls.filter((call) => call.command === 'set_size' || call.command === 'set_min_size').length;
    const before = sizeCalls();
    shell.emitWindowEvent('resized');
    await vi.advanceTimersByTimeAsync(200);
    expect(sizeCalls()).toBe(before);

    window.dispatchEvent(new Event('beforeunload'));
    expect(shell.listenerCount()).toBe(0);
  });
});

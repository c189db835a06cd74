// The shell's window API as the display layouts use it. Loaded on demand: a
// page that never changes its window does not carry it.
import { desktopShell } from '../bridge/shell';
import { createDebouncedRunner } from './debounced_runner';
import { currentDisplayLayout, isLayoutSwitchRunning, type LayoutController } from './display_layout';
import { fitGeometryToWorkArea, portraitWindowSize, type Rect, type Size, type WindowGeometry } from './geometry';

interface Monitor {
  workArea: Rect;
  scaleFactor: number;
}

interface Point {
  x: number;
  y: number;
}

function call<T>(operation: string, args?: Record<string, unknown>): Promise<T> {
  const shell = desktopShell();
  if (!shell) return Promise.reject(new Error('window operations need the desktop shell'));
  return shell.window(operation, args) as Promise<T>;
}

// Sizes and positions are logical pixels unless marked physical.
const shellWindow = {
  currentMonitor: () => call<Monitor | null>('current_monitor'),
  innerSize: () => call<Size>('inner_size'),
  outerSize: () => call<Size>('outer_size'),
  outerPosition: () => call<Point>('outer_position'),
  scaleFactor: () => call<number>('scale_factor'),
  isMaximized: () => call<boolean>('is_maximized'),
  isMinimized: () => call<boolean>('is_minimized'),
  maximize: () => call<null>('maximize'),
  unmaximize: () => call<null>('unmaximize'),
  center: () => call<null>('center'),
  setSize: (size: Size, physical = false) => call<null>('set_size', { ...size, ...(physical ? { physical } : {}) }),
  setMinSize: (size: Size, physical = false) => call<null>('set_min_size', { ...size, ...(physical ? { physical } : {}) }),
  setMaxSize: (size: Size, physical = false) => call<null>('set_max_size', { ...size, ...(physical ? { physical } : {}) }),
  setPosition: (point: Point, physical = false) => call<null>('set_position', { ...point, ...(physical ? { physical } : {}) }),
};

function screenArea(scale: number): Rect {
  return { position: { x: 0, y: 0 }, size: { width: window.screen.availWidth * scale, height: window.screen.availHeight * scale } };
}

function decorationsOf(outer: Size, inner: Size): Size {
  return { width: Math.max(0, outer.width - inner.width), height: Math.max(0, outer.height - inner.height) };
}

async function capture(): Promise<WindowGeometry> {
  const maximized = await shellWindow.isMaximized();
  if (maximized) await shellWindow.unmaximize();
  const inner = await shellWindow.innerSize();
  const position = await shellWindow.outerPosition();
  return { width: inner.width, height: inner.height, x: position.x, y: position.y, maximized };
}

async function placePortrait(): Promise<void> {
  const monitor = await shellWindow.currentMonitor();
  const scale = monitor?.scaleFactor ?? (await shellWindow.scaleFactor());
  const area = monitor?.workArea;
  const size = area
    ? portraitWindowSize(area.size.width / scale, area.size.height / scale)
    : portraitWindowSize(window.screen.availWidth, window.screen.availHeight);
  await shellWindow.unmaximize();
  await shellWindow.setMinSize({ width: Math.min(320, size.width), height: Math.min(480, size.height) });
  await shellWindow.setSize(size);
  if (!area) {
    await shellWindow.center();
    return;
  }
  // The 40 leaves room for the title bar above the centred client area.
  const x = Math.round(area.position.x + (area.size.width - size.width * scale) / 2);
  const y = Math.round(area.position.y + (area.size.height - (size.height + 40) * scale) / 2);
  await shellWindow.setPosition({ x, y }, true);
}

async function restore(geometry: WindowGeometry): Promise<void> {
  await shellWindow.unmaximize();
  const monitor = await shellWindow.currentMonitor();
  const inner = await shellWindow.innerSize();
  const outer = await shellWindow.outerSize();
  const scale = await shellWindow.scaleFactor();
  const area = monitor?.workArea ?? screenArea(scale);
  const fitted = fitGeometryToWorkArea(geometry, area, decorationsOf(outer, inner));
  await shellWindow.setMinSize({ width: Math.min(800 * scale, fitted.width), height: Math.min(520 * scale, fitted.height) }, true);
  await shellWindow.setSize({ width: fitted.width, height: fitted.height }, true);
  await shellWindow.setPosition({ x: fitted.x, y: fitted.y }, true);
  if (geometry.maximized) await shellWindow.maximize();
}

export function windowController(): LayoutController {
  return { capture, placePortrait, restore };
}

const MIN_LOGICAL: Record<'desktop' | 'portrait', Size> = {
  desktop: { width: 800, height: 520 },
  portrait: { width: 320, height: 480 },
};

/**
 * Keeps the window inside its monitor's work area: after every move, resize
 * or scale change (debounced by 150 ms) the size limits follow the usable
 * area and a window that sticks out is fitted back in. Started once per
 * page; stops when the page unloads.
 */
export async function keepWindowInWorkArea(): Promise<void> {
  let lastLimits = '';

  const fit = async () => {
    if (isLayoutSwitchRunning() || (await shellWindow.isMinimized())) return;
    const monitor = await shellWindow.currentMonitor();
    if (!monitor) return;
    const inner = await shellWindow.innerSize();
    const outer = await shellWindow.outerSize();
    const position = await shellWindow.outerPosition();
    const maximized = await shellWindow.isMaximized();
    const decorations = decorationsOf(outer, inner);
    const area = monitor.workArea;
    const scale = monitor.scaleFactor;
    const usable = {
      width: Math.max(1, area.size.width - decorations.width),
      height: Math.max(1, area.size.height - decorations.height),
    };
    const limits = `${usable.width}x${usable.height}@${scale}`;
    if (limits !== lastLimits) {
      const minimum = MIN_LOGICAL[currentDisplayLayout()];
      await shellWindow.setMinSize(
        { width: Math.min(minimum.width * scale, usable.width), height: Math.min(minimum.height * scale, usable.height) },
        true,
      );
      await shellWindow.setMaxSize(usable, true);
      lastLimits = limits;
    }
    if (maximized) return;
    const current: WindowGeometry = { width: inner.width, height: inner.height, x: position.x, y: position.y, maximized };
    const fitted = fitGeometryToWorkArea(current, area, decorations);
    if (fitted.width !== current.width || fitted.height !== current.height) {
      await shellWindow.setSize({ width: fitted.width, height: fitted.height }, true);
    }
    if (fitted.x !== current.x || fitted.y !== current.y) await shellWindow.setPosition({ x: fitted.x, y: fitted.y }, true);
  };

  const runner = createDebouncedRunner(fit, 150);
  const shell = desktopShell();
  if (!shell) return;
  const subscriptions = await Promise.all(
    ['moved', 'resized', 'scale-changed'].map((event) => shell.listen(event, () => runner.schedule())),
  );
  runner.schedule();
  window.addEventListener(
    'beforeunload',
    () => {
      runner.stop();
      for (const id of subscriptions) void shell.unlisten(id).catch(() => {});
    },
    { once: true },
  );
}

/** The window frame's own light or dark look (GTK's dark preference on Linux). */
export function setWindowTheme(theme: 'light' | 'dark'): Promise<unknown> {
  return call('set_theme', { theme });
}

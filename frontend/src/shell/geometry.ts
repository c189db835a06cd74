// Window geometry arithmetic of the display layouts (pure, so the window
// module and the tests share it).

/** Desktop placement saved before entering portrait: inner size and outer position, physical pixels. */
export interface WindowGeometry {
  width: number;
  height: number;
  x: number;
  y: number;
  maximized: boolean;
}

export interface Rect {
  position: { x: number; y: number };
  size: { width: number; height: number };
}

export interface Size {
  width: number;
  height: number;
}

export const DEFAULT_DESKTOP_GEOMETRY: WindowGeometry = Object.freeze({ width: 1360, height: 860, x: 80, y: 80, maximized: false });

export function isWindowGeometry(value: unknown): value is WindowGeometry {
  if (typeof value !== 'object' || value === null) return false;
  const g = value as Record<string, unknown>;
  const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
  return finite(g.width) && finite(g.height) && finite(g.x) && finite(g.y) && g.width > 0 && g.height > 0;
}

/** The portrait window's logical size for the available logical area: 2:3, at most 640 wide. */
export function portraitWindowSize(availableWidth: number, availableHeight: number): Size {
  const width = Math.floor(Math.min(640, Math.max(1, availableWidth - 32), (Math.max(1, availableHeight - 64) * 2) / 3));
  return { width, height: Math.floor((width * 3) / 2) };
}

/** The geometry moved and shrunk so that the window and its decorations lie inside the area. */
export function fitGeometryToWorkArea(geometry: WindowGeometry, area: Rect, decorations: Size): WindowGeometry {
  const width = Math.min(geometry.width, Math.max(1, area.size.width - decorations.width));
  const height = Math.min(geometry.height, Math.max(1, area.size.height - decorations.height));
  const x = Math.max(area.position.x, Math.min(geometry.x, area.position.x + area.size.width - width - decorations.width));
  const y = Math.max(area.position.y, Math.min(geometry.y, area.position.y + area.size.height - height - decorations.height));
  return { ...geometry, width, height, x, y };
}

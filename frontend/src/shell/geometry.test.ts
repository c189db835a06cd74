import { describe, expect, it } from 'vitest';
import { fitGeometryToWorkArea, portraitWindowSize } from './geometry';

describe('window geometry', () => {
  it.each([
    [1920, 1080, { width: 640, height: 960 }],
    [1280, 720, { width: 437, height: 655 }],
    [400, 2000, { width: 368, height: 552 }],
  ])('the portrait window in %d × %d is %j', (width, height, size) => {
    expect(portraitWindowSize(width, height)).toEqual(size);
  });

  const area = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } };
  const decorations = { width: 0, height: 37 };
  it.each([
    ['inside stays', { width: 1360, height: 860, x: 80, y: 80 }, { width: 1360, height: 860, x: 80, y: 80 }],
    ['too far right moves left', { width: 1360, height: 860, x: 900, y: 80 }, { width: 1360, height: 860, x: 560, y: 80 }],
    ['too large shrinks to the area', { width: 2500, height: 1400, x: -50, y: -10 }, { width: 1920, height: 1003, x: 0, y: 0 }],
    ['below the bottom moves up with its title bar', { width: 800, height: 600, x: 10, y: 900 }, { width: 800, height: 600, x: 10, y: 403 }],
  ])('%s', (_name, geometry, fitted) => {
    expect(fitGeometryToWorkArea({ ...geometry, maximized: true }, area, decorations)).toEqual({ ...fitted, maximized: true });
  });

  it('fits into an area that does not start at the origin', () => {
    const second = { position: { x: 1920, y: 24 }, size: { width: 1280, height: 1000 } };
    expect(fitGeometryToWorkArea({ width: 1360, height: 860, x: 80, y: 0, maximized: false }, second, { width: 0, height: 0 })).toEqual({
      width: 1280,
      height: 860,
      x: 1920,
      y: 24,
      maximized: false,
    });
  });
});

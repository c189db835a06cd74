import type { StubShell } from '../test/stub_shell';
import type { Rect, Size } from './geometry';

/**
 * A window on one monitor for the window module's tests: answers the shell's
 * window operations the way the desktop does (sizes and positions logical
 * unless marked physical).
 */
export class FakeWindow {
  inner: Size = { width: 1360, height: 860 };
  position = { x: 100, y: 50 };
  maximized = false;
  minimized = false;
  minSize: Size | null = null;
  maxSize: Size | null = null;
  titleBar = 37;

  constructor(
    readonly workArea: Rect,
    readonly scale = 1,
  ) {}

  install(shell: StubShell): this {
    const toPhysical = (args: Record<string, unknown> | undefined, a: string, b: string) => {
      const factor = args?.physical ? 1 : this.scale;
      return [Number(args?.[a]) * factor, Number(args?.[b]) * factor] as const;
    };
    shell
      .answerWindow('current_monitor', () => ({ name: 'fake', position: this.workArea.position, size: this.workArea.size, workArea: this.workArea, scaleFactor: this.scale }))
      .answerWindow('inner_size', () => ({ ...this.inner }))
      .answerWindow('outer_size', () => ({ width: this.inner.width, height: this.inner.height + this.titleBar }))
      .answerWindow('outer_position', () => ({ ...this.position }))
      .answerWindow('scale_factor', () => this.scale)
      .answerWindow('is_maximized', () => this.maximized)
      .answerWindow('is_minimized', () => this.minimized)
      .answerWindow('maximize', () => {
        this.maximized = true;
        return null;
      })
      .answerWindow('unmaximize', () => {
        this.maximized = false;
        return null;
      })
      .answerWindow('set_size', (args) => {
        const [width, height] = toPhysical(args, 'width', 'height');
        this.inner = { width, height };
        return null;
      })
      .answerWindow('set_position', (args) => {
        const [x, y] = toPhysical(args, 'x', 'y');
        this.position = { x, y };
        return null;
      })
      .answerWindow('set_min_size', (args) => {
        const [width, height] = toPhysical(args, 'width', 'height');
        this.minSize = { width, height };
        return null;
      })
      .answerWindow('set_max_size', (args) => {
        const [width, height] = toPhysical(args, 'width', 'height');
        this.maxSize = { width, height };
        return null;
      });
    return this;
  }
}

import { isDesktopShell } from '../bridge/shell';
import { readLocal, readLocalJson, writeLocal } from '../platform/local_store';
import { DEFAULT_DESKTOP_GEOMETRY, isWindowGeometry, type WindowGeometry } from './geometry';

// The desktop or portrait presentation of the window and the portrait text
// size. Both live as attributes of the root element, which the style sheet
// keys on; the window itself is moved through the shell's window operations.

export type DisplayLayout = 'desktop' | 'portrait';
export type PresentationText = 'standard' | 'large' | 'extra';

export const DISPLAY_LAYOUT_EVENT = 'orvane-display-layout';
const LAYOUT_KEY = 'orvane.displayLayout';
const PRESENTATION_KEY = 'orvane.presentationText';
const GEOMETRY_KEY = 'orvane.desktopWindowGeometry';

/** What a layout switch does to the window. */
export interface LayoutController {
  /** Un-maximizes and reads the window's placement. */
  capture(): Promise<WindowGeometry>;
  placePortrait(): Promise<void>;
  restore(geometry: WindowGeometry): Promise<void>;
}

let switching = false;
let heldGeometry: WindowGeometry | null = null;

export function currentDisplayLayout(): DisplayLayout {
  return document.documentElement.dataset.layout === 'portrait' ? 'portrait' : 'desktop';
}

export function currentPresentationText(): PresentationText {
  const value = document.documentElement.dataset.presentationText;
  return value === 'large' || value === 'extra' ? value : 'standard';
}

function announce(): void {
  window.dispatchEvent(new Event(DISPLAY_LAYOUT_EVENT));
}

export function setPresentationText(value: PresentationText): void {
  document.documentElement.dataset.presentationText = value;
  writeLocal(PRESENTATION_KEY, value);
  announce();
}

/** The terminal's font size in pixels for the current presentation. */
export function terminalFontSize(): number {
  if (currentDisplayLayout() !== 'portrait') return 13;
  return { standard: 12, large: 14, extra: 16 }[currentPresentationText()];
}

export function isLayoutSwitchRunning(): boolean {
  return switching;
}

function rememberedGeometry(): WindowGeometry | null {
  if (heldGeometry) return heldGeometry;
  const stored = readLocalJson(GEOMETRY_KEY);
  return isWindowGeometry(stored) ? stored : null;
}

async function shellController(): Promise<LayoutController | null> {
  if (!isDesktopShell()) return null;
  const { windowController } = await import('./window');
  return windowController();
}

/**
 * Switches the layout and places the window for it: entering portrait saves
 * the desktop placement (a forced switch at start reuses the saved one rather
 * than capturing the portrait-sized window); leaving restores it. One switch
 * at a time; a failure puts the previous layout back and is thrown.
 */
export async function setDisplayLayout(layout: DisplayLayout, controller?: LayoutController, force = false): Promise<void> {
  if (switching || (!force && layout === currentDisplayLayout())) return;
  switching = true;
  const previous = currentDisplayLayout();
  let control: LayoutController | null = null;
  try {
    control = controller ?? (await shellController());
    if (control && layout === 'portrait') {
      const geometry = (force ? rememberedGeometry() : null) ?? (await control.capture());
      writeLocal(GEOMETRY_KEY, JSON.stringify(geometry));
      heldGeometry = geometry;
      await control.placePortrait();
    } else if (control) {
      await control.restore(rememberedGeometry() ?? DEFAULT_DESKTOP_GEOMETRY);
    }
    document.documentElement.dataset.layout = layout;
    writeLocal(LAYOUT_KEY, layout);
    announce();
  } catch (error) {
    if (layout === 'portrait' && control && heldGeometry) await control.restore(heldGeometry).catch(() => {});
    document.documentElement.dataset.layout = previous;
    announce();
    throw error;
  } finally {
    switching = false;
  }
}

/** Applies the stored text size and, when the window was left in portrait, enters it again. */
export async function restoreDisplayPreferences(): Promise<void> {
  const text = readLocal(PRESENTATION_KEY);
  document.documentElement.dataset.presentationText = text === 'large' || text === 'extra' ? text : 'standard';
  if (readLocal(LAYOUT_KEY) === 'portrait') await setDisplayLayout('portrait', undefined, true);
}

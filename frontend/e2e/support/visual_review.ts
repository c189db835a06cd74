import type { Page } from 'playwright-core';
import axe from 'axe-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

// What the visual review checks on every view: axe-core's contrast and
// naming rules, headers whose title and buttons do not overlap, and a
// screenshot for a person to look at.

export const THEMES = ['light', 'dark'] as const;
export type Theme = (typeof THEMES)[number];
export const SIZES = [
  { width: 1280, height: 800 },
  { width: 800, height: 520 },
] as const;

/** Colour contrast and every rule that asks for an accessible name. */
const RULES = [
  'color-contrast',
  'button-name',
  'link-name',
  'image-alt',
  'input-button-name',
  'input-image-alt',
  'label',
  'select-name',
  'frame-title',
  'svg-img-alt',
  'role-img-alt',
  'summary-name',
  'aria-command-name',
  'aria-dialog-name',
  'aria-input-field-name',
  'aria-meter-name',
  'aria-progressbar-name',
  'aria-toggle-field-name',
  'aria-tooltip-name',
  'aria-treeitem-name',
];

/** The folder the screenshots go to: $ORVANE_TOUR_DIR, else the repository's build/tour. */
export function tourFolder(): string {
  const folder = process.env.ORVANE_TOUR_DIR ?? new URL('../../../build/tour', import.meta.url).pathname;
  mkdirSync(folder, { recursive: true });
  return folder;
}

/** Switches the page's theme as the settings view does, without a reload. */
export async function applyTheme(page: Page, theme: Theme): Promise<void> {
  await page.evaluate((value) => {
    localStorage.setItem('orvane.appearance', value);
    document.documentElement.setAttribute('data-theme', value);
    window.dispatchEvent(new Event('orvane-theme-changed'));
  }, theme);
}

/** axe-core's findings on the page's own document, one readable line per failing element. */
export async function axeFindings(page: Page): Promise<string[]> {
  const loaded = await page.evaluate(() => typeof (window as any).axe === 'object');
  if (!loaded) await page.evaluate(axe.source);
  const violations = await page.evaluate(
    (rules) =>
      (window as any).axe
        .run(document, { runOnly: { type: 'rule', values: rules }, resultTypes: ['violations'], iframes: false })
        .then((result: any) =>
          result.violations.flatMap((violation: any) =>
            violation.nodes.map((node: any) => `${violation.id}: ${node.target.join(' ')} — ${node.failureSummary.replace(/\s+/g, ' ')}`),
          ),
        ),
    RULES,
  );
  return violations as string[];
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Headers whose title box meets one of their buttons' boxes (visible elements only). */
export async function headerOverlaps(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const boxOf = (element: Element): Box | null => {
      const rect = element.getBoundingClientRect();
      return rect.width > 0 && rect.height > 0 ? { x: rect.left, y: rect.top, width: rect.width, height: rect.height } : null;
    };
    const meet = (a: Box, b: Box) => a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5 && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5;
    const found: string[] = [];
    for (const header of document.querySelectorAll('.page-header, .modal-header, .home-hero-title, .session-workspace-header')) {
      const title = header.querySelector('h1, h2');
      const titleBox = title && boxOf(title);
      if (!titleBox) continue;
      for (const button of header.querySelectorAll('button, a')) {
        if (title!.contains(button)) continue;
        const box = boxOf(button);
        if (box && meet(titleBox, box)) found.push(`${header.className}: "${title!.textContent}" meets "${button.textContent || button.getAttribute('aria-label')}"`);
      }
    }
    return found;
  });
}

export interface ReviewOptions {
  /** Run after every theme and size change, before the checks (e.g. hover an element). */
  prepare?: (page: Page) => Promise<void>;
}

/**
 * Looks at one view in both themes at both sizes: every finding of axe and
 * of the header check, labelled with where it was seen; writes one
 * screenshot per theme and size.
 */
export async function reviewView(page: Page, name: string, options: ReviewOptions = {}): Promise<string[]> {
  const findings: string[] = [];
  const folder = tourFolder();
  for (const theme of THEMES) {
    await applyTheme(page, theme);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await options.prepare?.(page);
      // Transitions of colour and width end before anything is measured.
      await page.waitForTimeout(250);
      const where = `${name} ${theme} ${size.width}x${size.height}`;
      for (const finding of await axeFindings(page)) findings.push(`${where}: ${finding}`);
      for (const finding of await headerOverlaps(page)) findings.push(`${where}: ${finding}`);
      await page.screenshot({ path: join(folder, `${name}-${theme}-${size.width}x${size.height}.png`) });
    }
  }
  return findings;
}

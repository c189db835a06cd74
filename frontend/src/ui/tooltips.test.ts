import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTooltips } from './tooltips';

describe('the page tooltips', () => {
  let remove: () => void;
  let button: HTMLButtonElement;
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<main><button title="停止会话"><span>■</span></button><p>其他</p></main>';
    button = document.querySelector('button')!;
    remove = installTooltips();
  });
  afterEach(() => {
    remove();
    vi.useRealTimers();
  });

  const over = (target: Element) => target.dispatchEvent(new MouseEvent('pointerover', { bubbles: true }));
  const out = (target: Element, to: Element | null) => target.dispatchEvent(new MouseEvent('pointerout', { bubbles: true, relatedTarget: to }));
  const tip = () => document.querySelector('[role="tooltip"]')?.textContent ?? null;

  it.each([
    ['a click', () => button.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }))],
    ['a key', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))],
    ['a scroll', () => document.querySelector('main')!.dispatchEvent(new Event('scroll'))],
    ['leaving', () => out(button, document.querySelector('p'))],
  ])('shows the title after a rest, and %s closes it', (_, close) => {
    over(button.querySelector('span')!);
    expect(button.hasAttribute('title')).toBe(false);
    expect(tip()).toBeNull();
    vi.advanceTimersByTime(600);
    expect(tip()).toBe('停止会话');
    // Moving inside the element keeps it.
    over(button);
    out(button.querySelector('span')!, button);
    expect(tip()).toBe('停止会话');

    close();
    expect(tip()).toBeNull();
    vi.advanceTimersByTime(600);
    expect(tip()).toBeNull();
    out(button, document.querySelector('p'));
    expect(button.getAttribute('title')).toBe('停止会话');
  });
});

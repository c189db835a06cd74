import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { blinkWhileActive, type BlinkingTerminal } from './cursor_blink';

/** The parts of a terminal the blink follows, driven by the test. */
function fakeTerminal() {
  const data: (() => void)[] = [];
  const parsed: (() => void)[] = [];
  const textarea = document.createElement('textarea');
  const subscribe = (list: (() => void)[]) => (listener: () => void) => {
    list.push(listener);
    return { dispose: () => list.splice(list.indexOf(listener), 1) };
  };
  const terminal = {
    options: { cursorBlink: true },
    onData: subscribe(data),
    onWriteParsed: subscribe(parsed),
    textarea,
  } as unknown as BlinkingTerminal;
  return { terminal, type: () => data.forEach((l) => l()), output: () => parsed.forEach((l) => l()), textarea, listeners: () => data.length + parsed.length };
}

describe('cursor blink', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('blinks after a key, output or focus and stops once the terminal rests', () => {
    const fake = fakeTerminal();
    const blink = blinkWhileActive(fake.terminal, 1000);
    const wakers: [string, () => void][] = [
      ['a key', fake.type],
      ['output', fake.output],
      ['focus', () => fake.textarea.dispatchEvent(new Event('focus'))],
    ];
    for (const [what, wake] of wakers) {
      vi.advanceTimersByTime(1000);
      expect(fake.terminal.options.cursorBlink, `rested before ${what}`).toBe(false);
      wake();
      expect(fake.terminal.options.cursorBlink, what).toBe(true);
      // Activity keeps it blinking; the rest is counted from the last one.
      vi.advanceTimersByTime(900);
      wake();
      vi.advanceTimersByTime(900);
      expect(fake.terminal.options.cursorBlink, `still after ${what}`).toBe(true);
    }
    blink.dispose();
    expect(fake.listeners()).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(fake.terminal.options.cursorBlink).toBe(true);
  });
});

import type { IDisposable, Terminal } from '@xterm/xterm';

/**
 * How long the cursor blinks after the last key, output or focus: GTK's own text widgets stop after 10 s
 * (gtk-cursor-blink-timeout). A blinking cursor keeps the web view drawing frames, so an idle terminal that
 * blinked forever would keep the window busy.
 */
export const CURSOR_BLINK_TIMEOUT_MS = 10_000;

export type BlinkingTerminal = Pick<Terminal, 'options' | 'onData' | 'onWriteParsed' | 'textarea'>;

/** Blinks the cursor while the terminal is in use and leaves it lit once it rests. */
export function blinkWhileActive(terminal: BlinkingTerminal, timeoutMs = CURSOR_BLINK_TIMEOUT_MS): IDisposable {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const wake = () => {
    if (!terminal.options.cursorBlink) terminal.options.cursorBlink = true;
    clearTimeout(timer);
    timer = setTimeout(() => {
      terminal.options.cursorBlink = false;
    }, timeoutMs);
  };
  const listeners = [terminal.onData(wake), terminal.onWriteParsed(wake)];
  const textarea = terminal.textarea;
  textarea?.addEventListener('focus', wake);
  wake();
  return {
    dispose() {
      clearTimeout(timer);
      listeners.forEach((listener) => listener.dispose());
      textarea?.removeEventListener('focus', wake);
    },
  };
}

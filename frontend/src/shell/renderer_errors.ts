import { recordPageDiagnostic } from '../diagnostics/record';
import { UNKNOWN_ERROR_TEXT } from '../diagnostics/text';
import { platformBaseUrl } from '../platform/base_url';

const REPEAT_WINDOW_MS = 2000;
let previous: { key: string; at: number } | null = null;

function messageOf(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message === '' ? UNKNOWN_ERROR_TEXT : message;
}

/** Records an uncaught page error; the same error from the same source again within 2 s is dropped. */
export function reportRendererError(error: unknown, source: string, detail?: string): void {
  const message = messageOf(error);
  const key = `${source}\n${message}`;
  const now = Date.now();
  if (previous && previous.key === key && now - previous.at < REPEAT_WINDOW_MS) return;
  previous = { key, at: now };
  void recordPageDiagnostic(platformBaseUrl(), {
    operation: 'renderer',
    errorClass: 'renderer_error',
    errorStage: source,
    errorMessage: message,
    ...(detail !== undefined ? { detail } : {}),
  });
}

/** Reports uncaught errors and unhandled rejections of the window; they never change the page. */
export function installWindowErrorReporting(): void {
  window.addEventListener('error', (event: ErrorEvent) => {
    const detail = event.filename ? `${event.filename}:${event.lineno || 0}:${event.colno || 0}` : undefined;
    reportRendererError(event.error ?? event.message, 'window', detail);
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    reportRendererError(event.reason, 'unhandled-rejection');
  });
}

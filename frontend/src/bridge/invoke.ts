import { desktopShell, desktopOnlyText } from './shell';
import { commandFailureEvent } from '../diagnostics/command_failure';
import { FailureThrottle } from '../diagnostics/failure_throttle';
import { recordPageDiagnostic } from '../diagnostics/record';
import { errorText } from '../diagnostics/text';
import { platformBaseUrl } from '../platform/base_url';

const throttle = new FailureThrottle();

/**
 * Calls a desktop command. A rejection is reported as a client diagnostic and
 * passed on unchanged: for the desktop's own commands it is the Chinese error
 * text as a plain string, which callers show as it is. Outside the desktop the
 * call fails with an Error before anything is sent.
 */
export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const shell = desktopShell();
  if (!shell) throw new Error(desktopOnlyText(command));
  try {
    return (await shell.invoke(command, args)) as T;
  } catch (error) {
    // The diagnostics command's own failures would only feed themselves.
    if (command !== 'record_client_diagnostic') reportCommandFailure(command, error, args);
    throw error;
  }
}

export function reportCommandFailure(command: string, error: unknown, args: unknown): void {
  try {
    const event = commandFailureEvent(command, errorText(error), args);
    if (!throttle.admit(event.operation, event.errorMessage, Date.now())) return;
    void recordPageDiagnostic(platformBaseUrl(), event);
  } catch {
    // Reporting never fails the call it reports.
  }
}

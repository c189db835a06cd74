import { isRecord } from './text';

// The fixed texts of a failed desktop command's record.
export const COMMAND_OPERATION_PREFIX = 'shell';
export const COMMAND_ERROR_CLASS = 'shell_invoke_failed';
export const COMMAND_ERROR_STAGE = 'shell-invoke';

export interface CommandFailureEvent {
  agentId?: string;
  sessionId?: string;
  operation: string;
  errorClass: string;
  errorStage: string;
  errorMessage: string;
  detail?: string;
}

function textMember(source: Record<string, unknown>, key: string): string | undefined {
  const value = source[key];
  return typeof value === 'string' ? value : undefined;
}

/** The record of a failed command: identifiers from its arguments, `request` members winning. */
export function commandFailureEvent(command: string, message: string, args: unknown): CommandFailureEvent {
  const outer = isRecord(args) ? args : {};
  const merged = isRecord(outer.request) ? { ...outer, ...outer.request } : outer;
  const agent = textMember(merged, 'agent');
  const agentId = agent ?? textMember(merged, 'agentId');
  const sessionId = textMember(merged, 'sessionId');
  const taskId = textMember(merged, 'taskId');

  const parts: string[] = [];
  for (const [label, value] of [
    ['agent', agent],
    ['agentId', textMember(merged, 'agentId')],
    ['sessionId', sessionId],
    ['taskId', taskId],
  ] as const) {
    if (value) parts.push(`${label}=${value}`);
  }
  if (typeof args === 'string') parts.push(args);
  const detail = parts.filter((part) => part !== '').join('; ');

  return {
    agentId: agentId || undefined,
    sessionId: sessionId || undefined,
    operation: `${COMMAND_OPERATION_PREFIX}:${command}`,
    errorClass: COMMAND_ERROR_CLASS,
    errorStage: COMMAND_ERROR_STAGE,
    errorMessage: message,
    detail: detail || undefined,
  };
}

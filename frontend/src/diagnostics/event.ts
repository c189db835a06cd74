import { cutText, UNKNOWN_ERROR_TEXT } from './text';
import { redactSecrets } from './redact';

/** The record the page hands to the desktop and uploads. */
export interface PageDiagnosticEvent {
  agentId?: string;
  sessionId?: string;
  operation?: string;
  errorClass?: string;
  errorStage?: string;
  errorMessage?: string;
  detail?: string;
  traceId?: string;
  deviceId?: string;
}

export const OPERATION_LIMIT = 64;
export const MESSAGE_LIMIT = 4000;

// Field limits of the upload body, in the order the platform documents them.
const UPLOAD_LIMITS = [
  ['deviceId', 128],
  ['agentId', 128],
  ['sessionId', 128],
  ['operation', OPERATION_LIMIT],
  ['errorClass', 128],
  ['errorStage', 128],
  ['errorMessage', MESSAGE_LIMIT],
  ['detail', 12000],
  ['traceId', 128],
] as const;

export type DiagnosticUploadBody = Record<(typeof UPLOAD_LIMITS)[number][0], string>;

export function normalizedOperation(operation: unknown): string {
  const text = cutText(fieldText(operation), OPERATION_LIMIT);
  return text === '' ? 'unknown' : text;
}

export function normalizedMessage(message: unknown): string {
  const text = cutText(fieldText(message), MESSAGE_LIMIT);
  return text === '' ? UNKNOWN_ERROR_TEXT : text;
}

function fieldText(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

/**
 * The body of POST /v1/diagnostics/events for one record (the page's own or
 * one of the desktop's queue): nine texts, redacted as the desktop redacts
 * its log, each cut to its limit. deviceId is the device at upload time.
 */
export function diagnosticUploadBody(record: Record<string, unknown>, deviceId: string): DiagnosticUploadBody {
  const source: Record<string, unknown> = { ...record, deviceId };
  const body = {} as DiagnosticUploadBody;
  for (const [key, limit] of UPLOAD_LIMITS) {
    body[key] = cutText(redactSecrets(fieldText(source[key])), limit);
  }
  if (body.operation === '') body.operation = 'unknown';
  if (body.errorMessage === '') body.errorMessage = UNKNOWN_ERROR_TEXT;
  return body;
}

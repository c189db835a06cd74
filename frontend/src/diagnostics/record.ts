import { invokeCommand } from '../bridge/invoke';
import { isDesktopShell, rawInvoke } from '../bridge/shell';
import { currentAccount, currentDeviceId, registerDevice } from '../platform/account_device';
import { platformBaseUrl, trimTrailingSlash } from '../platform/base_url';
import { diagnosticUploadBody, normalizedMessage, normalizedOperation, type PageDiagnosticEvent } from './event';
import { uploadPendingDiagnostics } from './pending_upload';
import { cutText, errorText } from './text';

export const DIAGNOSTICS_PATH = '/v1/diagnostics/events';

/** POSTs one upload body with the account's token; throws when nothing answered. */
export function postDiagnostic(baseUrl: string, accessToken: string, record: Record<string, unknown>): Promise<Response> {
  return fetch(trimTrailingSlash(baseUrl) + DIAGNOSTICS_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
    body: JSON.stringify(diagnosticUploadBody(record, currentDeviceId())),
  });
}

function queueInDesktop(record: PageDiagnosticEvent): Promise<void> {
  if (!isDesktopShell()) return Promise.resolve();
  return rawInvoke('queue_client_diagnostic', { event: record }).then(
    () => {},
    () => {},
  );
}

/**
 * Records one event in the desktop's log and uploads it, or queues it in the
 * desktop while nobody is signed in or the upload fails. Never throws.
 */
export async function recordPageDiagnostic(baseUrl: string, event: PageDiagnosticEvent): Promise<void> {
  try {
    const record: PageDiagnosticEvent = {
      ...event,
      operation: normalizedOperation(event.operation),
      errorMessage: normalizedMessage(event.errorMessage),
      deviceId: currentDeviceId(),
    };
    if (isDesktopShell()) {
      await invokeCommand('record_client_diagnostic', { event: record }).catch(() => {});
    }
    const account = currentAccount();
    if (!account || baseUrl.trim() === '') {
      await queueInDesktop(record);
      return;
    }
    await registerDevice(baseUrl).catch(() => {});
    let response: Response | undefined;
    let thrown: unknown;
    try {
      response = await postDiagnostic(baseUrl, account.accessToken, record as Record<string, unknown>);
    } catch (error) {
      thrown = error;
    }
    if (!response || !response.ok) {
      await queueInDesktop(record);
      await reportUploadFailure(baseUrl, thrown, response);
      return;
    }
    void uploadPendingDiagnostics(baseUrl);
  } catch {
    // Diagnostics never fail the operation they describe.
  }
}

/** Writes one "diagnostic_upload_failed" line to the desktop's log (never queued). */
export async function reportUploadFailure(baseUrl: string, error: unknown, response: Response | undefined): Promise<void> {
  if (!isDesktopShell()) return;
  let bodyText = '';
  if (response) {
    try {
      bodyText = cutText(await response.text(), 2000);
    } catch {
      bodyText = '';
    }
  }
  const message = response
    ? `诊断信息上传失败（HTTP ${response.status}${response.statusText ? ` ${response.statusText}` : ''}）`
    : `诊断信息上传失败：${errorText(error)}`;
  const detail = [baseUrl.split('?', 1)[0], bodyText].filter((part) => part !== '').join('\n');
  await rawInvoke('record_client_diagnostic', {
    event: {
      operation: 'diagnostic-upload',
      errorClass: 'diagnostic_upload_failed',
      errorStage: 'platform-api',
      errorMessage: message,
      detail,
      deviceId: currentDeviceId(),
    },
  }).catch(() => {});
}

export interface UiFailureFields {
  errorStage?: string;
  agentId?: string;
  sessionId?: string;
  detail?: string;
  [key: string]: unknown;
}

/** Records a failed page operation under the current platform. */
export function reportUiFailure(operation: string, error: unknown, fields: UiFailureFields = {}): Promise<void> {
  const message = errorText(error);
  const detail = typeof fields.detail === 'string' && fields.detail !== '' ? fields.detail : message;
  return recordPageDiagnostic(platformBaseUrl(), {
    ...(fields as PageDiagnosticEvent),
    operation,
    errorClass: 'ui_operation_failed',
    errorMessage: message,
    detail,
  });
}

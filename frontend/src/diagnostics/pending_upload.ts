import { isDesktopShell, rawInvoke } from '../bridge/shell';
import { currentAccount, registerDevice } from '../platform/account_device';
import { postDiagnostic, reportUploadFailure } from './record';
import { isRecord } from './text';

let running: Promise<void> | null = null;

/**
 * Uploads the desktop's pending diagnostics queue (at most the 64 records the
 * desktop hands out) in order, stopping at the first failure, and acknowledges
 * what was sent by count. One run at a time: a second call joins the first.
 */
export function uploadPendingDiagnostics(baseUrl: string): Promise<void> {
  if (!isDesktopShell() || baseUrl.trim() === '' || !currentAccount()) return Promise.resolve();
  if (running) return running;
  running = uploadOnce(baseUrl)
    .catch(() => {})
    .finally(() => {
      running = null;
    });
  return running;
}

async function uploadOnce(baseUrl: string): Promise<void> {
  const records = await rawInvoke('diagnostics_pending');
  if (!Array.isArray(records) || records.length === 0) return;
  const account = currentAccount();
  if (!account) return;
  let sent = 0;
  for (const record of records) {
    await registerDevice(baseUrl).catch(() => {});
    let response: Response | undefined;
    let thrown: unknown;
    try {
      response = await postDiagnostic(baseUrl, account.accessToken, isRecord(record) ? record : {});
    } catch (error) {
      thrown = error;
    }
    if (!response || !response.ok) {
      await reportUploadFailure(baseUrl, thrown, response);
      break;
    }
    sent += 1;
  }
  if (sent > 0) await rawInvoke('diagnostics_ack', { count: sent }).catch(() => {});
}

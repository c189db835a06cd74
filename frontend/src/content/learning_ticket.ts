import { fetchWithDiagnostics } from '../diagnostics/fetch';
import { isRecord } from '../diagnostics/text';
import { currentAccount } from '../platform/account_session';
import { platformHeaders, platformUrl, jsonOrUndefined } from '../platform/request';

export type LearningTicketResult = { ticket: string } | { error: 'signed_out' | 'email_required' | 'unavailable' };

/** A short-lived ticket of the signed-in account for the learning page; every failure is one of three codes. */
export async function requestLearningTicket(baseUrl: string): Promise<LearningTicketResult> {
  const session = currentAccount();
  if (!session) return { error: 'signed_out' };
  if (baseUrl === '') return { error: 'unavailable' };
  try {
    const response = await fetchWithDiagnostics(
      platformUrl(baseUrl, '/v1/learning/tickets'),
      { method: 'POST', headers: platformHeaders({ token: session.accessToken }) },
      'learning-ticket',
      baseUrl,
    );
    const body = await jsonOrUndefined(response);
    if (response.ok && isRecord(body) && typeof body.ticket === 'string') return { ticket: body.ticket };
    if (response.status === 401) return { error: 'signed_out' };
    if (isRecord(body) && isRecord(body.error) && body.error.code === 'email_required') return { error: 'email_required' };
    return { error: 'unavailable' };
  } catch {
    return { error: 'unavailable' };
  }
}

import { fetchWithDiagnostics, readJsonWithDiagnostics } from '../diagnostics/fetch';
import { errorFromAnswer, isRecord } from '../diagnostics/text';
import { adoptAccountSession, currentAccount, type AccountSession } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { currentDeviceId } from '../platform/device_identity';
import {
  cachedOperationalSettings,
  requestOperationalRefresh,
  storeOperationalSettings,
  supersedeOperationalRequests,
} from '../platform/operational_settings';
import { platformHeaders, platformUrl, secondsOr, textOf } from '../platform/request';

// Sign-in with an e-mail code, and binding an e-mail to the signed-in account.

export interface CodeAnswer {
  requestId: string;
  /** Seconds until the code lapses; 0 when the answer gives none. */
  expiresIn: number;
  /** A code that test setups of the platform hand out directly. */
  debugCode?: string;
}

const SIGNED_OUT_TEXT = '请先完成注册';
const DEFAULT_LIFETIME_S = 3600;

async function post(
  baseUrl: string,
  path: string,
  body: Record<string, unknown>,
  operation: string,
  fallback: string,
  token?: string,
): Promise<Record<string, unknown>> {
  const response = await fetchWithDiagnostics(
    platformUrl(baseUrl, path),
    { method: 'POST', headers: platformHeaders({ json: true, token }), body: JSON.stringify(body) },
    operation,
    baseUrl,
  );
  const answer = await readJsonWithDiagnostics(response, operation, baseUrl);
  if (!response.ok) throw errorFromAnswer(answer, fallback);
  return isRecord(answer) ? answer : {};
}

function codeAnswer(answer: Record<string, unknown>): CodeAnswer {
  const debugCode = textOf(answer.debugCode);
  return {
    requestId: textOf(answer.requestId),
    expiresIn: typeof answer.expiresIn === 'number' && answer.expiresIn > 0 ? answer.expiresIn : 0,
    ...(debugCode !== '' ? { debugCode } : {}),
  };
}

export async function requestSignInCode(baseUrl: string, email: string, deviceId: string): Promise<CodeAnswer> {
  const answer = await post(baseUrl, '/v1/auth/email-codes', { email, deviceId }, 'auth-request-code', '验证码发送失败，请稍后重试');
  return codeAnswer(answer);
}

/** Verifies a sign-in code and makes the account current. */
export async function verifySignInCode(
  baseUrl: string,
  requestId: string,
  email: string,
  code: string,
  deviceId?: string,
): Promise<AccountSession> {
  const answer = await post(
    baseUrl,
    '/v1/auth/email-codes/verify',
    { requestId, email, code, deviceId: deviceId || currentDeviceId() },
    'auth-verify-code',
    '验证码无效或已过期',
  );
  const session: AccountSession = {
    accountId: textOf(answer.accountId),
    email: email.trim(),
    accessToken: textOf(answer.accessToken),
    expiresAt: Date.now() + secondsOr(answer.expiresIn, DEFAULT_LIFETIME_S) * 1000,
  };
  await adoptAccountSession(session);
  return session;
}

function signedInToken(): string {
  const session = currentAccount();
  if (!session) throw new Error(SIGNED_OUT_TEXT);
  return session.accessToken;
}

export async function requestBindingCode(email: string): Promise<CodeAnswer> {
  const token = signedInToken();
  const answer = await post(
    platformBaseUrl(),
    '/v1/account/email-codes',
    { email, deviceId: currentDeviceId() },
    'account-email-code',
    '验证码发送失败',
    token,
  );
  return codeAnswer(answer);
}

/** Binds the e-mail; the page then counts it as bound before the platform's next answer says so. */
export async function verifyBindingCode(requestId: string, email: string, code: string): Promise<void> {
  const token = signedInToken();
  const baseUrl = platformBaseUrl();
  await post(
    baseUrl,
    '/v1/account/emails/verify',
    { requestId, email, code, deviceId: currentDeviceId() },
    'account-email-verify',
    '邮箱验证失败',
    token,
  );
  const accountId = currentAccount()?.accountId ?? '';
  supersedeOperationalRequests(baseUrl, accountId);
  storeOperationalSettings(baseUrl, accountId, { ...cachedOperationalSettings(baseUrl), emailBound: true });
  requestOperationalRefresh();
}

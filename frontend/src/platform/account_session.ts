import { invokeCommand } from '../bridge/invoke';
import { uploadPendingDiagnostics } from '../diagnostics/pending_upload';
import { fetchWithDiagnostics, readJsonWithDiagnostics } from '../diagnostics/fetch';
import { cutText, errorFromAnswer, isRecord } from '../diagnostics/text';
import { apiCatalogCacheKey } from '../catalog/cache_key';
import type { AccountSession } from './account_device';
import { platformBaseUrl } from './base_url';
import { daemonStateGet, daemonStatePut } from './daemon_state';
import { currentDeviceId, deviceFingerprints, ensureDeviceIdentity, registerDevice } from './device_identity';
import { readLocal, removeLocal, writeLocal } from './local_store';
import { jsonOrUndefined, platformHeaders, platformUrl, secondsOr, textOf, withTimeLimit } from './request';
import { Observable } from '../ui/observable';
import { errorText } from '../diagnostics/text';

export type { AccountSession } from './account_device';

// The signed-in account as the page keeps it: in memory, in the daemon's
// state (which the daemon reads for its own platform calls) and, in earlier
// versions, in local storage.

export const ACCOUNT_SESSION_KEY = 'account_auth_session';
export const LEGACY_SESSION_KEY = 'orvane-auth-session';
const DEFAULT_LIFETIME_S = 3600;
const TOKEN_CHECK_TIME_LIMIT_MS = 10_000;

export type AccountListener = (session: AccountSession | null) => void;

let current: AccountSession | null = null;
let generation = 0;
let initialised = false;
const listeners = new Set<AccountListener>();

function nonBlank(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

export function validAccountSession(value: unknown, now: number = Date.now()): value is AccountSession {
  return (
    isRecord(value) &&
    nonBlank(value.accountId) &&
    nonBlank(value.email) &&
    nonBlank(value.accessToken) &&
    typeof value.expiresAt === 'number' &&
    value.expiresAt > now
  );
}

function validOrNull(value: unknown): AccountSession | null {
  return validAccountSession(value) ? value : null;
}

function identityOf(session: AccountSession | null): string {
  return session ? `${session.accountId}\n${session.accessToken}` : '';
}

export function operationalAccountKey(baseUrl: string): string {
  return `orvane-operational-account:${baseUrl}`;
}

/** Changes whenever the signed-in identity (account and token) changes. */
export function accountGeneration(): number {
  return generation;
}

export function isAccountInitialised(): boolean {
  return initialised;
}

function makeCurrent(session: AccountSession | null): void {
  if (identityOf(session) !== identityOf(current)) generation += 1;
  current = session;
}

function publish(session: AccountSession | null): void {
  makeCurrent(session);
  if (initialised && session) writeLocal(operationalAccountKey(platformBaseUrl()), session.accountId);
  for (const listener of [...listeners]) {
    try {
      listener(session);
    } catch {
      // one listener's fault does not keep the others uninformed
    }
  }
}

/** The valid signed-in session, or null; a lapsed one is dropped and published as none. */
export function currentAccount(): AccountSession | null {
  if (current && !validAccountSession(current)) publish(null);
  return current;
}

/** Calls `listener` now and on every publication; answers the unsubscribe function. */
export function subscribeAccount(listener: AccountListener): () => void {
  listeners.add(listener);
  listener(currentAccount());
  return () => {
    listeners.delete(listener);
  };
}

function readLegacySession(): AccountSession | null {
  const text = readLocal(LEGACY_SESSION_KEY);
  if (text === null) return null;
  try {
    return validOrNull(JSON.parse(text));
  } catch {
    return null;
  }
}

/** True only when the platform says that the token or its account is gone. */
export async function accountTokenRejected(baseUrl: string, token: string): Promise<boolean> {
  try {
    return await withTimeLimit(TOKEN_CHECK_TIME_LIMIT_MS, async (signal) => {
      const response = await fetch(platformUrl(baseUrl, '/v1/account'), {
        headers: platformHeaders({ token }),
        cache: 'no-store',
        signal,
      });
      if (response.status !== 401 && response.status !== 404) return false;
      const body = await jsonOrUndefined(response);
      const code = isRecord(body) && isRecord(body.error) ? body.error.code : undefined;
      return (
        (response.status === 401 && code === 'authentication_required') ||
        (response.status === 404 && code === 'account_not_found')
      );
    });
  } catch {
    return false;
  }
}

/**
 * Restores the session at start: the daemon's copy, else a legacy local one
 * (moved into the daemon once), checked with the platform; without one the
 * device gets its automatic account. Every step is best effort.
 */
export async function initAccountSession(): Promise<AccountSession | null> {
  const baseUrl = platformBaseUrl();
  const legacy = readLegacySession();
  try {
    const stored = validOrNull(await daemonStateGet(ACCOUNT_SESSION_KEY));
    makeCurrent(stored ?? legacy);
    if (!stored && legacy) await daemonStatePut(ACCOUNT_SESSION_KEY, legacy);
  } catch {
    makeCurrent(legacy);
  }
  removeLocal(LEGACY_SESSION_KEY);

  const checked = current;
  if (checked && (await accountTokenRejected(baseUrl, checked.accessToken)) && identityOf(current) === identityOf(checked)) {
    makeCurrent(null);
    await daemonStatePut(ACCOUNT_SESSION_KEY, null).catch(() => {});
  }
  if (!current) {
    await registerFirstAccount(baseUrl);
  } else {
    await registerDevice(baseUrl).catch(() => {});
  }
  initialised = true;
  publish(currentAccount());
  return current;
}

/**
 * Makes a new session current after a sign-in or a first registration. A
 * failed write of the daemon's copy fails the sign-in and leaves the earlier
 * session in place.
 */
export async function adoptAccountSession(session: AccountSession): Promise<void> {
  const baseUrl = platformBaseUrl();
  const previous = current;
  makeCurrent(session);
  removeLocal(LEGACY_SESSION_KEY);
  try {
    await daemonStatePut(ACCOUNT_SESSION_KEY, session);
  } catch (error) {
    makeCurrent(previous);
    throw error;
  }
  await registerDevice(baseUrl).catch(() => {});
  initialised = true;
  // A later sign-in may have replaced this one while it registered; it publishes itself.
  if (current !== session) return;
  publish(session);
  void uploadPendingDiagnostics(baseUrl);
}

/** Forgets the session everywhere. */
export async function clearAccountSession(): Promise<void> {
  writeLocal(operationalAccountKey(platformBaseUrl()), '');
  publish(null);
  removeLocal(LEGACY_SESSION_KEY);
  await daemonStatePut(ACCOUNT_SESSION_KEY, null).catch(() => {});
}

/** Signs out at the platform and locally; never fails. */
export async function signOut(baseUrl: string): Promise<void> {
  const session = currentAccount();
  if (session) {
    try {
      await fetchWithDiagnostics(
        platformUrl(baseUrl, '/v1/auth/logout'),
        { method: 'POST', headers: platformHeaders({ token: session.accessToken }) },
        'auth-logout',
        baseUrl,
      );
    } catch {
      // the local sign-out goes on
    }
  }
  await invokeCommand('agent_api_proxy_clear_all').catch(() => {});
  if (session) await daemonStatePut(apiCatalogCacheKey(baseUrl, session.accountId), null).catch(() => {});
  await clearAccountSession();
}

/** The signed-in user's account record, or null when signed out. */
export async function readAccount(baseUrl: string): Promise<Record<string, unknown> | null> {
  const session = currentAccount();
  if (!session) return null;
  const response = await fetchWithDiagnostics(
    platformUrl(baseUrl, '/v1/account'),
    { headers: platformHeaders({ token: session.accessToken }) },
    'account-read',
    baseUrl,
  );
  const body = await readJsonWithDiagnostics(response, 'account-read', baseUrl);
  if (!response.ok) throw errorFromAnswer(body, '账号信息暂时不可用');
  return isRecord(body) ? body : {};
}

function clientHintsPlatform(): string {
  const hints = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return typeof hints?.platform === 'string' ? hints.platform : '';
}

/**
 * Why the device's automatic account could not be made at start (empty when
 * it was made or never tried): the workbench shows it with a retry.
 */
export const firstRegisterFailure = new Observable('');

const CJK = /[\u3400-\u9fff]/;

/** The failure in the page's language: the service's own Chinese text, else a plain cause. */
function firstRegisterFailureText(error: unknown): string {
  const text = errorText(error);
  return CJK.test(text) ? text : '无法连接 Orvane 服务，请检查网络后重试';
}

async function registerFirstAccount(baseUrl: string): Promise<void> {
  try {
    await firstRegister(baseUrl);
    firstRegisterFailure.set('');
  } catch (error) {
    firstRegisterFailure.set(firstRegisterFailureText(error));
  }
}

/** Tries the automatic account again (the workbench's retry); signed in when it succeeds. */
export async function retryFirstRegister(): Promise<void> {
  if (current) return;
  await registerFirstAccount(platformBaseUrl());
}

/** Creates this device's automatic account and adopts it. */
export async function firstRegister(baseUrl: string): Promise<AccountSession> {
  await ensureDeviceIdentity();
  const userAgent = cutText(navigator.userAgent ?? '', 256);
  const platformName = navigator.platform || '';
  const deviceId = currentDeviceId();
  const response = await fetchWithDiagnostics(
    platformUrl(baseUrl, '/v1/auth/first-register'),
    {
      method: 'POST',
      headers: platformHeaders({ json: true }),
      body: JSON.stringify({
        deviceId,
        platform: platformName || 'unknown',
        architecture: userAgent,
        deviceName: clientHintsPlatform() || platformName || 'Desktop',
        appVersion: 'desktop',
        osVersion: userAgent,
        installationId: deviceId,
        fingerprintHashes: deviceFingerprints(),
      }),
    },
    'auth-first-register',
    baseUrl,
  );
  const body = await readJsonWithDiagnostics(response, 'auth-first-register', baseUrl);
  if (!response.ok) throw errorFromAnswer(body, '首次注册失败');
  const answer = isRecord(body) ? body : {};
  const email = textOf(answer.email) || textOf(answer.generatedEmail);
  const session: AccountSession = {
    accountId: textOf(answer.accountId),
    email,
    generatedEmail: textOf(answer.generatedEmail) || textOf(answer.email),
    accessToken: textOf(answer.accessToken),
    expiresAt: Date.now() + secondsOr(answer.expiresIn, DEFAULT_LIFETIME_S) * 1000,
  };
  if (session.accountId === '' || session.email === '' || session.accessToken === '') {
    throw new Error('首次注册返回信息不完整');
  }
  await adoptAccountSession(session);
  return session;
}


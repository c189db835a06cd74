import { fetchWithDiagnostics, readJsonWithDiagnostics } from '../diagnostics/fetch';
import { errorFromAnswer, isRecord } from '../diagnostics/text';
import { accountGeneration, currentAccount, operationalAccountKey } from './account_session';
import { platformBaseUrl } from './base_url';
import { readLocal, readLocalJson, writeLocal } from './local_store';
import { platformHeaders, platformUrl, withTimeLimit } from './request';

// The platform's per-account switches that the page follows, with a local
// cache per service address and account, and the window events that spread
// changes.

export interface OperationalSettings {
  /** True when the settings came from the platform; false for the defaults. */
  resolved: boolean;
  requireEmailBinding: boolean;
  emailBound: boolean;
}

export const DEFAULT_OPERATIONAL_SETTINGS: OperationalSettings = Object.freeze({
  resolved: false,
  requireEmailBinding: false,
  emailBound: false,
});

export const OPERATIONAL_SETTINGS_CHANGED_EVENT = 'orvane-operational-settings-changed';
export const OPERATIONAL_SETTINGS_REFRESH_EVENT = 'orvane-operational-settings-refresh';
const TIME_LIMIT_MS = 10_000;
const FAILURE_TEXT = '运营配置暂时不可用';

let requestCounter = 0;
const latestRequestOfKey = new Map<string, number>();

/** The settings of an answer, or null when the answer is not acceptable. */
export function parseOperationalSettings(value: unknown): OperationalSettings | null {
  if (!isRecord(value) || value.resolved === false) return null;
  for (const flag of [value.requireEmailBinding, value.emailBound]) {
    if (flag !== undefined && typeof flag !== 'boolean') return null;
  }
  return { resolved: true, requireEmailBinding: value.requireEmailBinding === true, emailBound: value.emailBound === true };
}

export function operationalSettingsKey(baseUrl: string, accountId: string): string {
  const base = baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl;
  return `orvane-operational-settings:v1:${encodeURIComponent(base)}:${accountId === '' ? 'anonymous' : encodeURIComponent(accountId)}`;
}

/** Whose settings apply: the signed-in account, else the one remembered for this address. */
export function operationalAccount(baseUrl: string): string {
  return currentAccount()?.accountId ?? readLocal(operationalAccountKey(baseUrl)) ?? '';
}

function readCached(baseUrl: string, accountId: string): OperationalSettings {
  return parseOperationalSettings(readLocalJson(operationalSettingsKey(baseUrl, accountId))) ?? DEFAULT_OPERATIONAL_SETTINGS;
}

export function cachedOperationalSettings(baseUrl: string = platformBaseUrl()): OperationalSettings {
  return readCached(baseUrl, operationalAccount(baseUrl));
}

/** Stores the settings of an account; announces them when they differ from what applied. */
export function storeOperationalSettings(baseUrl: string, accountId: string, settings: OperationalSettings): void {
  const unchanged =
    operationalAccount(baseUrl) === accountId && JSON.stringify(cachedOperationalSettings(baseUrl)) === JSON.stringify(settings);
  writeLocal(operationalSettingsKey(baseUrl, accountId), JSON.stringify(settings));
  writeLocal(operationalAccountKey(baseUrl), accountId);
  if (!unchanged) window.dispatchEvent(new CustomEvent(OPERATIONAL_SETTINGS_CHANGED_EVENT, { detail: settings }));
}

/** Marks a newer request of the key, so that an answer already under way is not stored. */
export function supersedeOperationalRequests(baseUrl: string, accountId: string): void {
  requestCounter += 1;
  latestRequestOfKey.set(operationalSettingsKey(baseUrl, accountId), requestCounter);
}

export function requestOperationalRefresh(): void {
  window.dispatchEvent(new Event(OPERATIONAL_SETTINGS_REFRESH_EVENT));
}

/**
 * Fetches the settings that apply now. The answer is stored only while it is
 * still the newest request of its key for the same account and address.
 */
export async function fetchOperationalSettings(baseUrl: string): Promise<OperationalSettings> {
  const session = currentAccount();
  if (!session && operationalAccount(baseUrl) !== '') return cachedOperationalSettings(baseUrl);
  const accountId = session?.accountId ?? '';
  const generation = accountGeneration();
  const key = operationalSettingsKey(baseUrl, accountId);
  requestCounter += 1;
  const request = requestCounter;
  latestRequestOfKey.set(key, request);

  const scope = session ? 'account' : 'content';
  const { response, body } = await withTimeLimit(TIME_LIMIT_MS, async (signal) => {
    const answer = await fetchWithDiagnostics(
      platformUrl(baseUrl, `/v1/${scope}/operational-settings`),
      { headers: platformHeaders({ token: session?.accessToken }), cache: 'no-store', signal },
      'operational-settings',
      baseUrl,
    );
    return { response: answer, body: await readJsonWithDiagnostics(answer, 'operational-settings', baseUrl) };
  });
  const settings = response.ok ? parseOperationalSettings(body) : null;
  if (!settings) throw errorFromAnswer(body, FAILURE_TEXT);
  if (
    latestRequestOfKey.get(key) === request &&
    accountGeneration() === generation &&
    operationalAccount(baseUrl) === accountId &&
    platformBaseUrl() === baseUrl
  ) {
    storeOperationalSettings(baseUrl, accountId, settings);
  }
  return settings;
}

import { isRecord } from '../diagnostics/text';
import { currentAccount } from './account_session';
import { AsyncLock } from './async_lock';
import { platformBaseUrl } from './base_url';
import { canonicalJson, fnv1a64Fingerprint, sha256Hex } from './canonical_json';
import { daemonStateGet, daemonStatePut } from './daemon_state';
import { currentDeviceId, registerDevice } from './device_identity';
import { requestOperationalRefresh } from './operational_settings';
import { randomUuid } from './random';
import { platformHeaders, platformUrl, textOf } from './request';

// What the page learns about the Agents on this device goes to the platform
// as state reports. Reports wait in an outbox in the daemon's state until
// they are sent; a plain state is sent again only when it changed.

export const OUTBOX_KEY = 'agent_state_outbox';
export const UPLOADED_FINGERPRINTS_KEY = 'agent_state_uploaded_fingerprints';
export const OUTBOX_LIMIT = 100;

export interface AgentStateEvent {
  operation: string;
  status: string;
  toVersion?: string;
  eventId?: string;
  [member: string]: unknown;
}

export interface AgentStateReport {
  agentId: string;
  status: string;
  platform?: string;
  osVersion?: string;
  architecture?: string;
  version?: string;
  installPath?: string;
  configPath?: string;
  manifestRevision?: string;
  clientVersion?: string;
  detail?: Record<string, unknown>;
  event?: AgentStateEvent;
  deviceId?: string;
}

export interface OutboxEntry extends AgentStateReport {
  accountId: string;
  deviceId: string;
  queuedAt: string;
  fingerprint: string;
}

// Every read-modify-write of the outbox runs under this lock, so a report
// queued while a flush is sending is never lost by the flush's write-back.
const outboxLock = new AsyncLock();
let uploaded: Map<string, string> | null = null;
let flushing: Promise<void> | null = null;

export function stateReportKey(accountId: string, deviceId: string, agentId: string): string {
  return `${accountId}:${deviceId}:${agentId}`;
}

export async function stateReportFingerprint(report: AgentStateReport, accountId: string, deviceId: string): Promise<string> {
  const text = canonicalJson({
    accountId,
    deviceId,
    agentId: textOf(report.agentId),
    platform: textOf(report.platform),
    osVersion: textOf(report.osVersion),
    architecture: textOf(report.architecture),
    version: textOf(report.version),
    installPath: textOf(report.installPath),
    configPath: textOf(report.configPath),
    manifestRevision: textOf(report.manifestRevision),
    status: textOf(report.status),
    clientVersion: textOf(report.clientVersion),
    detail: isRecord(report.detail) ? report.detail : {},
  });
  return (await sha256Hex(text)) ?? fnv1a64Fingerprint(text);
}

/** The outbox entries as stored, malformed ones dropped, the newest 100 kept. */
export function readOutboxEntries(value: unknown): OutboxEntry[] {
  if (!Array.isArray(value)) return [];
  const entries = value.filter(
    (entry): entry is OutboxEntry =>
      isRecord(entry) &&
      typeof entry.accountId === 'string' &&
      typeof entry.agentId === 'string' &&
      typeof entry.fingerprint === 'string',
  );
  return entries.slice(-OUTBOX_LIMIT);
}

async function readOutbox(): Promise<OutboxEntry[]> {
  return readOutboxEntries(await daemonStateGet(OUTBOX_KEY));
}

async function writeOutbox(entries: OutboxEntry[]): Promise<void> {
  await daemonStatePut(OUTBOX_KEY, entries.slice(-OUTBOX_LIMIT)).catch(() => {});
}

async function uploadedFingerprints(): Promise<Map<string, string>> {
  if (uploaded) return uploaded;
  try {
    const value = await daemonStateGet(UPLOADED_FINGERPRINTS_KEY);
    const loaded = new Map<string, string>();
    if (isRecord(value)) {
      for (const [key, fingerprint] of Object.entries(value)) {
        if (typeof fingerprint === 'string' && fingerprint !== '') loaded.set(key, fingerprint);
      }
    }
    uploaded ??= loaded;
    return uploaded;
  } catch {
    return new Map();
  }
}

function eventIdOf(entry: AgentStateReport): string | undefined {
  return isRecord(entry.event) ? textOf(entry.event.eventId) : undefined;
}

/** Whether the new entry replaces a queued one: the same plain state, or the same event. */
function supersedes(next: OutboxEntry, queued: OutboxEntry): boolean {
  if (queued.accountId !== next.accountId) return false;
  if ((queued.deviceId ?? '') !== next.deviceId || queued.agentId !== next.agentId) return false;
  // Both plain states (no event id), or events of one id.
  return eventIdOf(queued) === eventIdOf(next);
}

/** Queues a report of the signed-in account and sends what is queued. */
export async function queueAgentStateReport(report: AgentStateReport): Promise<void> {
  const account = currentAccount();
  const baseUrl = platformBaseUrl();
  if (!account || baseUrl.trim() === '' || textOf(report.agentId).trim() === '') return;
  const known = await uploadedFingerprints();
  const deviceId = report.deviceId || currentDeviceId();
  const event = report.event ? { ...report.event, eventId: report.event.eventId || randomUuid() } : undefined;
  const fingerprint = await stateReportFingerprint(report, account.accountId, deviceId);
  if (!event && known.get(stateReportKey(account.accountId, deviceId, report.agentId)) === fingerprint) return;

  const entry: OutboxEntry = {
    ...report,
    ...(event ? { event } : {}),
    accountId: account.accountId,
    deviceId,
    queuedAt: new Date().toISOString(),
    fingerprint,
  };
  await outboxLock.run(async () => {
    // An unreadable outbox is left as it is rather than overwritten.
    const outbox = await readOutbox();
    await writeOutbox([...outbox.filter((queued) => !supersedes(entry, queued)), entry]);
  }).catch(() => {});
  await registerDevice(baseUrl).catch(() => {});
  await flushAgentStateReports();
}

function entryIdentity(entry: OutboxEntry): string {
  return JSON.stringify([entry.accountId, entry.deviceId ?? '', entry.agentId, entry.fingerprint, entry.queuedAt ?? '', eventIdOf(entry) ?? '']);
}

async function flushOnce(): Promise<void> {
  const account = currentAccount();
  const baseUrl = platformBaseUrl();
  if (!account || baseUrl.trim() === '') return;
  const known = await uploadedFingerprints();
  const pending = (await outboxLock.run(readOutbox)).filter((entry) => entry.accountId === account.accountId);
  const sent = new Set<string>();
  for (const entry of pending) {
    const { accountId: _account, queuedAt: _queuedAt, fingerprint, ...body } = entry;
    let ok = false;
    try {
      const response = await fetch(platformUrl(baseUrl, '/v1/account/agents/state'), {
        method: 'POST',
        headers: platformHeaders({ json: true, token: account.accessToken }),
        body: JSON.stringify(body),
      });
      ok = response.ok;
    } catch {
      ok = false;
    }
    if (!ok) break;
    known.set(stateReportKey(account.accountId, entry.deviceId || currentDeviceId(), entry.agentId), fingerprint);
    requestOperationalRefresh();
    try {
      await daemonStatePut(UPLOADED_FINGERPRINTS_KEY, Object.fromEntries(known));
    } catch {
      break;
    }
    sent.add(entryIdentity(entry));
  }
  if (sent.size === 0) return;
  // Removes only what was sent from the outbox as it is now: reports queued
  // meanwhile stay.
  await outboxLock.run(async () => {
    const outbox = await readOutbox();
    await writeOutbox(outbox.filter((entry) => !sent.has(entryIdentity(entry))));
  });
}

/** Sends the signed-in account's queued reports in order, stopping at the first failure. One run at a time. */
export function flushAgentStateReports(): Promise<void> {
  if (!flushing) {
    flushing = flushOnce()
      .catch(() => {})
      .finally(() => {
        flushing = null;
      });
  }
  return flushing;
}

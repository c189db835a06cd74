import { invokeCommand } from '../bridge/invoke';
import { isDesktopShell } from '../bridge/shell';
import { cutText, isRecord } from '../diagnostics/text';
import { UNINITIALIZED_DEVICE_ID } from './account_device';
import { currentAccount } from './account_session';
import { daemonStateGet, daemonStatePut } from './daemon_state';
import { readLocal, writeLocal } from './local_store';
import { platformHeaders, platformUrl, withTimeLimit } from './request';
import { randomHex } from './random';

// Which device id this installation uses with the platform service: the id
// the platform answered wins over the desktop's machine-derived id, which
// wins over a random local one.

export const DEVICE_IDENTITY_KEY = 'device_identity';
export const LOCAL_DEVICE_ID_KEY = 'orvane-device-id';
const MACHINE_MODE = 'machine';
const MAX_FINGERPRINTS = 16;
const REGISTER_SPACING_MS = 5000;
const REGISTER_TIME_LIMIT_MS = 4000;

export interface DeviceIdentityRecord {
  deviceId: string;
  fingerprintHashes: string[];
  mode?: string;
  updatedAt: number;
}

let resolvedDeviceId: string | null = null;
let fingerprints: string[] = [];
let resolving: Promise<string> | null = null;
let memoryLocalId: string | null = null;
let registering: { token: string; run: Promise<void> } | null = null;
let lastRegister = { token: '', at: Number.NEGATIVE_INFINITY };

function newLocalId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return `desktop-${uuid ?? `${Date.now()}-${randomHex(8)}`}`;
}

/** The page's own device id, created once and kept in local storage. */
export function localDeviceId(): string {
  const stored = readLocal(LOCAL_DEVICE_ID_KEY)?.trim();
  if (stored) return stored;
  // Without storage the id still stays the same for this page's life.
  memoryLocalId ??= newLocalId();
  writeLocal(LOCAL_DEVICE_ID_KEY, memoryLocalId);
  return memoryLocalId;
}

export function currentDeviceId(): string {
  if (resolvedDeviceId) return resolvedDeviceId;
  try {
    return localDeviceId();
  } catch {
    return UNINITIALIZED_DEVICE_ID;
  }
}

export function deviceFingerprints(): string[] {
  return [...fingerprints];
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** A stored record as far as it can be read; null when it is not one. */
export function readDeviceIdentityRecord(value: unknown): { deviceId: string; fingerprintHashes: string[]; sameMode: boolean } | null {
  if (!isRecord(value)) return null;
  const list = Array.isArray(value.fingerprintHashes)
    ? value.fingerprintHashes
    : typeof value.fingerprintHash === 'string'
      ? [value.fingerprintHash]
      : [];
  const fingerprintHashes = list
    .slice(0, MAX_FINGERPRINTS)
    .map(trimmedText)
    .filter((hash) => hash !== '');
  return {
    deviceId: trimmedText(value.deviceId),
    fingerprintHashes,
    sameMode: value.mode === undefined || value.mode === null || value.mode === MACHINE_MODE,
  };
}

async function resolve(): Promise<string> {
  const local = localDeviceId();
  let desktopId = '';
  let desktopFingerprint = '';
  if (isDesktopShell()) {
    try {
      const answer = await invokeCommand('device_identity');
      if (isRecord(answer)) {
        desktopId = trimmedText(answer.deviceId);
        desktopFingerprint = trimmedText(answer.fingerprintHash);
      }
    } catch {
      // the stored or the local id serves
    }
  }
  let stored: ReturnType<typeof readDeviceIdentityRecord> = null;
  try {
    stored = readDeviceIdentityRecord(await daemonStateGet(DEVICE_IDENTITY_KEY));
  } catch {
    stored = null;
  }
  const fingerprintList = desktopFingerprint !== '' ? [desktopFingerprint] : (stored?.fingerprintHashes ?? []);
  const deviceId = stored?.sameMode && stored.deviceId !== '' ? stored.deviceId : desktopId !== '' ? desktopId : local;
  resolvedDeviceId = deviceId;
  fingerprints = fingerprintList;
  const record: DeviceIdentityRecord = { deviceId, fingerprintHashes: fingerprintList, mode: MACHINE_MODE, updatedAt: Date.now() };
  await daemonStatePut(DEVICE_IDENTITY_KEY, record).catch(() => {});
  writeLocal(LOCAL_DEVICE_ID_KEY, deviceId);
  return deviceId;
}

/** Settles the device id once; every caller shares the run, and a failed run is retried by the next call. */
export function ensureDeviceIdentity(): Promise<string> {
  if (!resolving) {
    resolving = resolve().catch((error: unknown) => {
      resolving = null;
      throw error;
    });
  }
  return resolving;
}

async function adoptAnsweredId(deviceId: string): Promise<void> {
  resolvedDeviceId = deviceId;
  writeLocal(LOCAL_DEVICE_ID_KEY, deviceId);
  const record: DeviceIdentityRecord = { deviceId, fingerprintHashes: deviceFingerprints(), updatedAt: Date.now() };
  await daemonStatePut(DEVICE_IDENTITY_KEY, record).catch(() => {});
}

async function registerOnce(baseUrl: string, accessToken: string): Promise<void> {
  const userAgent = navigator.userAgent ?? '';
  const response = await withTimeLimit(REGISTER_TIME_LIMIT_MS, async (signal) => {
    const answer = await fetch(platformUrl(baseUrl, '/v1/devices/register'), {
      method: 'POST',
      headers: platformHeaders({ json: true, token: accessToken }),
      body: JSON.stringify({
        deviceId: currentDeviceId(),
        platform: navigator.platform || 'unknown',
        architecture: cutText(userAgent, 256),
        fingerprintHashes: deviceFingerprints(),
      }),
      signal,
    });
    return { status: answer.status, ok: answer.ok, body: await answer.text() };
  });
  if (!response.ok) {
    const body = cutText(response.body, 1000);
    throw new Error(`设备注册失败（HTTP ${response.status}）${body !== '' ? `：${body}` : ''}`);
  }
  let answer: unknown;
  try {
    answer = JSON.parse(response.body) as unknown;
  } catch {
    return;
  }
  const answeredId = isRecord(answer) ? trimmedText(answer.deviceId) : '';
  if (answeredId !== '' && answeredId !== currentDeviceId()) await adoptAnsweredId(answeredId);
}

/**
 * Registers this device with the signed-in account: one run at a time, at
 * most one start per 5 s for one account (a call within that returns at
 * once), aborted after 4 s. A new account registers at once, after a run for
 * the earlier one ends, so a sign-in right after another registration is not
 * lost. Callers ignore its failure.
 */
export function registerDevice(baseUrl: string): Promise<void> {
  const account = currentAccount();
  if (!account || baseUrl.trim() === '') return Promise.resolve();
  const token = account.accessToken;
  if (registering) {
    if (registering.token === token) return registering.run;
    return registering.run.catch(() => {}).then(() => registerDevice(baseUrl));
  }
  const now = Date.now();
  if (token === lastRegister.token && now - lastRegister.at < REGISTER_SPACING_MS) return Promise.resolve();
  lastRegister = { token, at: now };
  const run = registerOnce(baseUrl, token).finally(() => {
    registering = null;
  });
  registering = { token, run };
  return run;
}

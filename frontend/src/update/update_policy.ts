import { fetchWithDiagnostics } from '../diagnostics/fetch';
import { reportUiFailure } from '../diagnostics/record';
import { isRecord } from '../diagnostics/text';
import { platformBaseUrl, trimTrailingSlash } from '../platform/base_url';
import { readLocal, writeLocal } from '../platform/local_store';
import { withTimeLimit } from '../platform/request';

// The platform's update policy for the desktop program: which versions are
// blocked, which one is offered and where its installers are.

export const VERSION_FORMAT_TEXT = '桌面版本格式无效';
const POLICY_FORMAT_TEXT = '更新策略响应格式无效';
const POLICY_FETCH_TIME_LIMIT_MS = 8_000;

export const UPDATE_PLATFORMS: ReadonlySet<string> = new Set([
  'windows-x64', 'windows-arm64', 'macos-x64', 'macos-arm64', 'linux-x64', 'linux-arm64',
]);

export interface UpdateDownload {
  platform: string;
  urls: string[];
}

export interface UpdatePolicy {
  enabled: boolean;
  maxBlockedVersion: string;
  targetVersion: string;
  message: string;
  downloads: UpdateDownload[];
}

/** The running program's version and platform key. */
export interface UpdateInfo {
  version: string;
  platform: string;
}

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number;
  sourceIndex: number;
}

const VERSION_PART = /^(0|[1-9][0-9]*)$/;
const MAX_VERSION_PART = 2147483647;

function versionParts(version: string): number[] {
  const parts = version.split('.');
  if (parts.length !== 3 || !parts.every((part) => VERSION_PART.test(part))) throw new Error(VERSION_FORMAT_TEXT);
  const numbers = parts.map(Number);
  if (numbers.some((n) => n > MAX_VERSION_PART)) throw new Error(VERSION_FORMAT_TEXT);
  return numbers;
}

export function compareDesktopVersions(a: string, b: string): 1 | -1 | 0 {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < 3; i += 1) {
    if (left[i] !== right[i]) return left[i] > right[i] ? 1 : -1;
  }
  return 0;
}

function validDownloadUrl(value: unknown): string {
  if (typeof value !== 'string') throw new Error('更新下载地址无效');
  const url = new URL(value); // a parse failure passes through as it is
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '' || url.hash !== '') {
    throw new Error('更新下载地址无效');
  }
  return url.href;
}

function validDownloads(list: unknown[]): UpdateDownload[] {
  const seen = new Set<string>();
  return list.map((entry) => {
    if (
      !isRecord(entry) ||
      typeof entry.platform !== 'string' ||
      !UPDATE_PLATFORMS.has(entry.platform) ||
      seen.has(entry.platform) ||
      !Array.isArray(entry.urls) ||
      entry.urls.length < 1 ||
      entry.urls.length > 10
    ) {
      throw new Error('更新安装包配置无效');
    }
    seen.add(entry.platform);
    return { platform: entry.platform, urls: entry.urls.map(validDownloadUrl) };
  });
}

/** The policy as the page keeps it, or a thrown error naming the first rule it breaks. */
export function validateUpdatePolicy(value: unknown): UpdatePolicy {
  if (!isRecord(value)) throw new Error(POLICY_FORMAT_TEXT);
  const { enabled, maxBlockedVersion, targetVersion, message, downloads } = value;
  if (
    typeof enabled !== 'boolean' ||
    typeof maxBlockedVersion !== 'string' ||
    typeof targetVersion !== 'string' ||
    typeof message !== 'string' ||
    !Array.isArray(downloads)
  ) {
    throw new Error(POLICY_FORMAT_TEXT);
  }
  if (targetVersion !== '') versionParts(targetVersion);
  if ((enabled || maxBlockedVersion !== '') && compareDesktopVersions(targetVersion, maxBlockedVersion) <= 0) {
    throw new Error('更新目标版本无效');
  }
  const entries = validDownloads(downloads);
  if ((enabled || targetVersion !== '') && entries.length === 0) throw new Error('更新安装包尚未配置');
  return { enabled, maxBlockedVersion, targetVersion, message, downloads: entries };
}

export function versionBlocked(version: string, policy: UpdatePolicy | null): boolean {
  return policy !== null && policy.enabled && compareDesktopVersions(version, policy.maxBlockedVersion) <= 0;
}

export function downloadUrlsFor(platform: string, policy: UpdatePolicy | null): string[] | null {
  return policy?.downloads.find((entry) => entry.platform === platform)?.urls ?? null;
}

export function updateOffered(version: string, platform: string, policy: UpdatePolicy | null): boolean {
  return (
    policy !== null &&
    policy.targetVersion !== '' &&
    compareDesktopVersions(policy.targetVersion, version) > 0 &&
    (downloadUrlsFor(platform, policy)?.length ?? 0) > 0
  );
}

export function updatePolicyCacheKey(baseUrl: string): string {
  return `orvane-desktop-update:${trimTrailingSlash(baseUrl)}`;
}

/** The service's policy, else the last valid one kept for the same service. */
export async function fetchUpdatePolicy(baseUrl: string = platformBaseUrl()): Promise<UpdatePolicy> {
  const base = trimTrailingSlash(baseUrl);
  const cacheKey = updatePolicyCacheKey(base);
  try {
    const policy = await withTimeLimit(POLICY_FETCH_TIME_LIMIT_MS, async (signal) => {
      const response = await fetchWithDiagnostics(`${base}/v1/desktop/update-policy`, { signal }, 'desktop-update-policy', base);
      if (!response.ok) throw new Error('更新策略暂时无法获取');
      return validateUpdatePolicy(await response.json());
    });
    writeLocal(cacheKey, JSON.stringify(policy));
    return policy;
  } catch (error) {
    void reportUiFailure('desktop-update-policy-fetch', error);
    const cached = readLocal(cacheKey);
    if (cached === null) throw error;
    return validateUpdatePolicy(JSON.parse(cached));
  }
}

import { afterEach, describe, expect, it, vi } from 'vitest';
import { jsonAnswer, stubPlatform } from '../test/platform_fetch';
import {
  compareDesktopVersions,
  fetchUpdatePolicy,
  updateOffered,
  updatePolicyCacheKey,
  validateUpdatePolicy,
  versionBlocked,
  type UpdatePolicy,
} from './update_policy';

const BASE = 'https://platform.test';
const linux = (...urls: string[]) => ({ platform: 'linux-x64', urls: urls.length ? urls : ['https://dl.test/Orvane-0.2.153.deb'] });
const policy = (fields: Record<string, unknown> = {}) => ({
  enabled: false,
  maxBlockedVersion: '',
  targetVersion: '0.2.153',
  message: '',
  downloads: [linux()],
  ...fields,
});

describe('desktop versions', () => {
  it.each([
    ['0.2.152', '0.2.152', 0],
    ['0.2.153', '0.2.152', 1],
    ['0.2.152', '0.10.0', -1],
    ['1.0.0', '0.99.99', 1],
    ['2147483647.0.0', '2147483646.9.9', 1],
  ])('%s against %s is %i', (a, b, expected) => {
    expect(compareDesktopVersions(a, b)).toBe(expected);
  });

  it.each(['', '1.2', '1.2.3.4', '1.02.0', '01.2.3', '1.2.x', '1.2.-3', '2147483648.0.0', ' 1.2.3', '1.2.3 '])(
    '"%s" is not a version',
    (bad) => {
      expect(() => compareDesktopVersions(bad, '1.0.0')).toThrow('桌面版本格式无效');
      expect(() => compareDesktopVersions('1.0.0', bad)).toThrow('桌面版本格式无效');
    },
  );
});

describe('the update policy rules, in order', () => {
  it.each<[string, unknown, string]>([
    ['not an object', [], '更新策略响应格式无效'],
    ['null', null, '更新策略响应格式无效'],
    ['enabled not a boolean', policy({ enabled: 'true' }), '更新策略响应格式无效'],
    ['message missing', policy({ message: undefined }), '更新策略响应格式无效'],
    ['downloads not a list', policy({ downloads: {} }), '更新策略响应格式无效'],
    ['a leading zero in the target', policy({ targetVersion: '1.02.0' }), '桌面版本格式无效'],
    ['blocking without a target', policy({ enabled: true, targetVersion: '', maxBlockedVersion: '0.2.152' }), '桌面版本格式无效'],
    ['blocking without a blocked version', policy({ enabled: true, maxBlockedVersion: '' }), '桌面版本格式无效'],
    ['a blocked version without enabled still needs a newer target', policy({ maxBlockedVersion: '0.2.153' }), '更新目标版本无效'],
    ['a target at the blocked version', policy({ enabled: true, maxBlockedVersion: '0.2.153' }), '更新目标版本无效'],
    ['an unknown platform', policy({ downloads: [{ platform: 'linux-riscv', urls: ['https://dl.test/a'] }] }), '更新安装包配置无效'],
    ['a platform twice', policy({ downloads: [linux(), linux()] }), '更新安装包配置无效'],
    ['no addresses', policy({ downloads: [{ platform: 'linux-x64', urls: [] }] }), '更新安装包配置无效'],
    ['eleven addresses', policy({ downloads: [linux(...Array.from({ length: 11 }, (_, i) => `https://dl.test/${i}`))] }), '更新安装包配置无效'],
    ['an address that is not text', policy({ downloads: [{ platform: 'linux-x64', urls: [7] }] }), '更新下载地址无效'],
    ['plain http', policy({ downloads: [linux('http://dl.test/a')] }), '更新下载地址无效'],
    ['a user name', policy({ downloads: [linux('https://u:p@dl.test/a')] }), '更新下载地址无效'],
    ['a fragment', policy({ downloads: [linux('https://dl.test/a#x')] }), '更新下载地址无效'],
    ['a target without installers', policy({ downloads: [] }), '更新安装包尚未配置'],
    ['blocking without installers', policy({ enabled: true, maxBlockedVersion: '0.2.152', downloads: [] }), '更新安装包尚未配置'],
  ])('%s is refused', (_name, value, text) => {
    expect(() => validateUpdatePolicy(value)).toThrow(text);
  });

  it('an unparsable address fails with the URL parser\'s own error', () => {
    expect(() => validateUpdatePolicy(policy({ downloads: [linux('not a url')] }))).toThrow(TypeError);
  });

  it('keeps the five fields with normalised addresses and drops the rest', () => {
    expect(validateUpdatePolicy({ ...policy({ downloads: [linux('HTTPS://DL.test/a/../b')] }), extra: 1 })).toEqual({
      enabled: false,
      maxBlockedVersion: '',
      targetVersion: '0.2.153',
      message: '',
      downloads: [{ platform: 'linux-x64', urls: ['https://dl.test/b'] }],
    });
    expect(validateUpdatePolicy(policy({ targetVersion: '', downloads: [] }))).toMatchObject({ targetVersion: '' });
  });
});

describe('blocked and offered', () => {
  const valid = (fields: Record<string, unknown>) => validateUpdatePolicy(policy(fields));
  it.each<[string, UpdatePolicy | null, boolean]>([
    ['no policy', null, false],
    ['at the blocked version', valid({ enabled: true, maxBlockedVersion: '0.2.152' }), true],
    ['above the blocked version', valid({ enabled: true, maxBlockedVersion: '0.2.151' }), false],
    ['blocking not in force', valid({ enabled: false, maxBlockedVersion: '0.2.152' }), false],
  ])('0.2.152 blocked with %s: %s', (_name, value, expected) => {
    expect(versionBlocked('0.2.152', value)).toBe(expected);
  });

  it.each<[string, UpdatePolicy | null, boolean]>([
    ['a newer target with a linux-x64 entry', valid({}), true],
    ['a newer target with only a windows-x64 entry', valid({ downloads: [{ platform: 'windows-x64', urls: ['https://dl.test/a.msi'] }] }), false],
    ['the current version as target', valid({ targetVersion: '0.2.152' }), false],
    ['no target', valid({ targetVersion: '', downloads: [] }), false],
    ['blocking in force', valid({ enabled: true, maxBlockedVersion: '0.2.152' }), true],
  ])('0.2.152 on linux-x64 offered with %s: %s', (_name, value, expected) => {
    expect(updateOffered('0.2.152', 'linux-x64', value)).toBe(expected);
  });
});

describe('fetching the policy', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
    localStorage.clear();
  });

  it('keeps a valid answer, and answers it again when a later one is refused', async () => {
    const answers = [jsonAnswer(200, policy()), jsonAnswer(200, policy({ downloads: [linux('http://dl.test/a')] })), jsonAnswer(503, {})];
    const calls = stubPlatform({ 'GET /v1/desktop/update-policy': () => answers.shift()! });
    const first = await fetchUpdatePolicy(`${BASE}/`);
    expect(JSON.parse(localStorage.getItem(updatePolicyCacheKey(BASE))!)).toEqual(first);
    await expect(fetchUpdatePolicy(BASE)).resolves.toEqual(first);
    await expect(fetchUpdatePolicy(BASE)).resolves.toEqual(first);
    expect(calls.map((c) => c.headers.authorization)).toEqual([undefined, undefined, undefined]);
  });

  it('without a cache the first failure is thrown; the cache of another service is not used', async () => {
    localStorage.setItem(updatePolicyCacheKey('https://other.test'), JSON.stringify(policy()));
    stubPlatform({ 'GET /v1/desktop/update-policy': () => jsonAnswer(500, {}) });
    await expect(fetchUpdatePolicy(BASE)).rejects.toThrow('更新策略暂时无法获取');
  });

  it('gives up after 8 s', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(init.signal!.reason))),
    );
    const result = fetchUpdatePolicy(BASE);
    const settled = vi.fn();
    result.catch(settled);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).rejects.toThrow('请求超时');
  });
});

import { describe, expect, it } from 'vitest';
import { BUILT_IN_AGENTS } from './builtin_agents';
import { preflightDetail, sizeText } from './install_preflight';
import { mergeSnapshots, sortWorkbenchAgents, versionChip, workbenchAgentOf } from './workbench_agent';

const HOST = { platform: 'linux-x64', osVersion: '6.1.0', architecture: 'amd64' };

describe('workbench entries from the catalog', () => {
  const codex = BUILT_IN_AGENTS.find((agent) => agent.id === 'codex')!;
  it.each([
    { name: '45 characters fall back to the built-in text', id: 'codex', text: 'a'.repeat(45), expected: codex.description },
    { name: '46 characters stay', id: 'codex', text: 'b'.repeat(46), expected: 'b'.repeat(46) },
    { name: 'characters are code points', id: 'codex', text: '😀'.repeat(45), expected: codex.description },
    { name: 'blank falls back', id: 'codex', text: '   ', expected: codex.description },
    { name: 'an unknown id keeps a short text', id: 'other', text: ' short ', expected: 'short' },
  ])('description: $name', ({ id, text, expected }) => {
    expect(workbenchAgentOf({ agentId: id, description: text }, HOST).description).toBe(expected);
  });

  it('takes name, publisher, capabilities and compatibility from the entry and the host', () => {
    const entry = { agentId: 'codex', displayName: '  ', capabilities: { supportedOperations: ['install'] }, supportedPlatforms: ['windows-x64'] };
    expect(workbenchAgentOf(entry, HOST)).toMatchObject({
      id: 'codex',
      name: 'codex',
      publisher: 'OpenAI',
      capabilities: { supportedOperations: ['install'] },
      installCompatibility: { supported: false, reason: 'platform', currentOsVersion: '6.1.0' },
      runtime: { permissionProfiles: {} },
    });
    expect(workbenchAgentOf({ ...entry, supportedPlatforms: ['linux-x64'] }, HOST).installCompatibility).toEqual({ supported: true, currentOsVersion: '6.1.0' });
    expect(workbenchAgentOf({ ...entry, supportedPlatforms: [] }, HOST).installCompatibility?.supported).toBe(true);
    expect(workbenchAgentOf(entry, undefined).installCompatibility).toBeUndefined();
    expect(workbenchAgentOf({ agentId: 'x' }, HOST).capabilities).toBeUndefined();
  });

  it('sorts by sortOrder, entries without one last, ties by id', () => {
    const agents = [{ agentId: 'b' }, { agentId: 'c', sortOrder: 2 }, { agentId: 'a' }, { agentId: 'd', sortOrder: 1 }, { agentId: 'e', sortOrder: 1 }];
    expect(sortWorkbenchAgents(agents.map((entry) => workbenchAgentOf(entry, HOST))).map((agent) => agent.id)).toEqual(['d', 'e', 'c', 'a', 'b']);
  });
});

describe('mergeSnapshots', () => {
  const stored = { codex: { id: 'codex', status: 'installed', version: '1.0.0', path: '/opt/codex' } };
  it('keeps a definite state against an indefinite one, replaces on any field change', () => {
    expect(mergeSnapshots(stored, [{ id: 'codex', status: 'broken' }])).toBe(stored);
    expect(mergeSnapshots(stored, [{ id: 'codex', status: 'checking' }])).toBe(stored);
    expect(mergeSnapshots(stored, [{ id: 'codex', status: 'installed', version: '1.0.0', path: '/opt/codex' }])).toBe(stored);
    expect(mergeSnapshots(stored, [{ id: 'codex', status: 'not-installed' }]).codex.status).toBe('not-installed');
    expect(mergeSnapshots(stored, [{ id: 'codex', status: 'installed', version: '1.1.0', path: '/opt/codex' }]).codex.version).toBe('1.1.0');
    expect(mergeSnapshots(stored, [{ id: 'gemini', status: 'broken' }]).gemini.status).toBe('broken');
  });
});

describe('texts of a card and of the install dialog', () => {
  it.each([
    ['Codex 1.2.3 (build 5)', 'v1.2.3'],
    ['v0.9.0-beta.1', 'v0.9.0-beta.1'],
    ['claude 2.0.14+build.7 (Claude Code)', 'v2.0.14+build.7'],
    ['unknown build\nsecond line', 'unknown build'],
    ['release · 5', 'release'],
  ])('version %j shows %s', (version, chip) => {
    expect(versionChip(version)).toBe(chip);
  });

  it.each([
    [536870912, '512 MB'],
    [1610612736, '1.5 GB'],
    [1024 ** 3, '1.0 GB'],
    [1024 ** 3 - 1, '1024 MB'],
    [0, '未知'],
    [-5, '未知'],
    [undefined, '未知'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('the preflight line lists versions, tools and space', () => {
    const tools = [
      { id: 'node', label: 'Node.js', tool: { found: true, version: '20.11.0', compatible: true } },
      { id: 'git', label: 'Git', tool: { found: true, compatible: false } },
      { id: 'uv', label: 'uv', tool: { found: true } },
      { id: 'python', label: 'Python', tool: { found: false } },
    ];
    expect(preflightDetail({ installed: false, targetVersion: '1.2.0', requiredTools: tools, environment: { diskFreeBytes: 536870912 }, estimatedSpaceBytes: 1610612736 })).toBe(
      '尚未安装 · 可用版本 1.2.0 · Node.js 20.11.0 · Git 无法运行 · uv 已找到 · Python 未找到 · 可用空间 512 MB · 预计需要 1.5 GB',
    );
    expect(preflightDetail({ installed: true, availableSpaceBytes: 1610612736, environment: { diskFreeBytes: 1, requiredTools: tools.slice(0, 1) } })).toBe(
      '当前版本 已安装 · Node.js 20.11.0 · 可用空间 1.5 GB · 预计需要 未知',
    );
  });
});

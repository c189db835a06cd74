import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { platformRoutes, route } from '../support/agents';
import { LifecycleAgent } from '../support/lifecycle_agent';
import { clickWhenReady, pageTexts } from '../support/desktop_page';
import { firstStartRoutes, startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';

// An Agent installed from its workbench card in the real orvane-desktop
// window: the desktop's commands, the daemon's task and its job runner run
// the Agent's bash lifecycle scripts from the fake platform. Each phase is
// held (a platform answer or the script's gate) until the test has seen it.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;

// What the install script prints before its gate: a line and curl's meter on stderr.
const DOWNLOAD_OUTPUT = [
  'echo "fetching fake-agent 1.0.0"',
  `echo '  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current' >&2`,
  `echo ' 42 10.0M   42 4300k    0     0  1024k      0  0:00:10  0:00:04  0:00:06 1024k' >&2`,
  '',
].join('\n');

describe('installing an Agent from its card in the real desktop', () => {
  let folder: string;
  let agent: LifecycleAgent;
  let desktop: RealDesktop | undefined;

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'orvane-lifecycle-agent-'));
    agent = new LifecycleAgent('fake-agent', folder);
    agent.gate('install', DOWNLOAD_OUTPUT);
    desktop = await startRealDesktop(DESKTOP, [...firstStartRoutes(), ...platformRoutes([agent.catalogEntry()], agent.configRoute())]);
  });
  afterAll(async () => {
    await stopRealDesktop(desktop);
    rmSync(folder, { recursive: true, force: true });
  });

  // Generous: each phase waits on the page and the daemon, which a loaded machine slows.
  it('shows the strip phases and the live log, and the card ends installed', { timeout: 120_000 }, async () => {
    const { session, platform } = desktop!;
    const card = 'article[aria-label="fake-agent CLI"]';
    const section = (title: string) => `section[aria-label="${title}"]`;
    const texts = (selector: string) => pageTexts(session, selector);
    const stripStatus = async () => (await texts(`${section('任务处理中')} .task-strip-status`))[0] ?? '';
    const requestsTo = (method: string, path: string) => platform.requests().filter((r) => r.method === method && r.path === path);
    const configPath = `/v1/agents/${agent.agentId}/runtime-config`;
    const statePath = '/v1/account/agents/state';

    // Signed in by the first start; the desktop's detection runs the detect script.
    await expect.poll(() => texts(`${section('可安装')} ${card} h3`), { timeout: 30_000 }).toEqual(['fake-agent CLI']);
    await clickWhenReady(session, `${section('可安装')} ${card} button`, '一键安装');
    await expect.poll(() => texts('[role="dialog"] #install-title')).toEqual(['准备安装 fake-agent CLI']);
    // The preflight has answered (what it says of the disk is the machine's) before the job may ask for the configuration.
    await expect.poll(async () => (await texts('[role="dialog"] .install-detail'))[0] ?? '').toMatch(/^尚未安装 · /);

    // Preparing: the job's read of the runtime configuration is held.
    await platform.setRoutes([{ method: 'GET', path: configPath, responses: [{ hold: true, body: agent.runtimeConfig() }] }]);
    const configReads = requestsTo('GET', configPath).length;
    await clickWhenReady(session, '[role="dialog"] button', '继续安装');
    await expect.poll(() => requestsTo('GET', configPath).length).toBeGreaterThan(configReads);
    await expect.poll(stripStatus).toBe('正在准备');
    expect(await texts(`${section('任务处理中')} .home-section-header p`)).toEqual(['1 个 Agent 正在安装、升级或卸载']);
    await platform.setRoutes([agent.configRoute()]);
    await platform.release();

    // Installing: the script waits at its gate; the task center reads its output live.
    await expect.poll(stripStatus).toBe('正在安装');
    await clickWhenReady(session, 'button', '查看后台任务，1 个正在运行');
    const center = '[role="dialog"][aria-label="后台任务"]';
    await expect.poll(() => texts(`${center} .task-detail-head strong`)).toEqual(['fake-agent CLI']);
    await session.execute('document.querySelector(arguments[0]).click()', [`${center} .task-detail-head`]);
    await expect.poll(() => texts(`${center} .task-log-toolbar span`)).toEqual(['实时日志 · 每秒更新']);
    await expect.poll(async () => (await texts(`${center} .task-log-output`))[0] ?? '').toMatch(/fetching fake-agent 1\.0\.0[^]*下载中 42%（4300k \/ 10\.0M）/);

    // Verifying: the job's report of the result is held after the script has finished.
    await platform.setRoutes([{ method: 'POST', path: statePath, responses: [{ hold: true, body: {} }] }]);
    agent.open('install');
    await expect
      .poll(() => requestsTo('POST', statePath).some((r) => JSON.parse(r.body).status === 'installed'), { timeout: 30_000 })
      .toBe(true);
    await expect.poll(stripStatus).toBe('正在验证安装结果');
    await expect.poll(async () => (await texts(`${center} .task-log-output`))[0] ?? '').toContain('installed 1.0.0');
    expect(existsSync(join(folder, 'bin', agent.agentId))).toBe(true);
    await platform.setRoutes([route('POST', statePath, { body: {} })]);
    await platform.release();

    // Completed: the forced refresh detects the Agent and its card moves to the installed section.
    await expect.poll(() => texts(`${section('已安装')} ${card} h3`), { timeout: 30_000 }).toEqual(['fake-agent CLI']);
    expect(await texts(`${section('已安装')} ${card} .version-chip`)).toEqual(['v1.0.0']);
    await expect.poll(() => texts(section('任务处理中'))).toEqual([]);
    await expect.poll(() => texts(`${center} .task-log-toolbar span`)).toEqual(['完整任务日志']);
    expect(await session.execute('return document.querySelector(arguments[0]).getAttribute("aria-valuenow")', [`${center} .task-progress`])).toBe('100');
    await expect.poll(() => session.execute<number>('return document.querySelectorAll(arguments[0]).length', ['button[aria-label="查看后台任务，0 个正在运行"]'])).toBe(1);
  });
});

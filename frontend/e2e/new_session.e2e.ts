import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { route } from './support/agents';
import type { HarnessPage } from './support/harness';
import { session, useSessionsPage, type Session, type SessionsPageOptions } from './support/sessions';

const PROFILES = { 'workspace-write': {}, 'danger-full-access': {} };

describe('new sessions and recovery', () => {
  const open = useSessionsPage();
  const openSessions = (sessions: Session[], setUp: SessionsPageOptions['setUp']) =>
    open(sessions, {
      routes: [route('GET', '/v1/agents/claude-code/runtime-support', { body: { supported: true, runtime: { permissionProfiles: PROFILES } } })],
      setUp: (machine, desktop) => {
        desktop.answer('default_working_directory', () => '/work/default');
        setUp?.(machine, desktop);
      },
    });

  const starts = (a: HarnessPage) =>
    a.desktop.callsOf('agent_action').map((call) => call.args.request as Record<string, unknown>).filter((request) => request.action === 'start');
  const stepStates = (page: Page) =>
    page.locator('.launch-step').evaluateAll((steps) => steps.map((step) => `${step.className.replace('launch-step ', '')}:${step.textContent}`));

  it('starts a session with the chosen permission scope, walks the progress steps and opens the terminal', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { page, fake, app: a } = await openSessions([], (machine) => {
      machine.actions.start = async () => {
        await held;
        return { ok: true, session: session(50, { status: 'running', sessionName: '新会话' }) };
      };
    });
    await page.locator('.page-header').getByRole('button', { name: '新建会话' }).click();
    const dialog = page.getByRole('dialog', { name: '新建会话' });
    expect(await dialog.locator('.modal-lead').textContent()).toBe('选择要启动的已安装 Agent');
    await dialog.getByRole('button', { name: /Claude Code CLI/ }).click();
    await expect.poll(() => dialog.getByRole('textbox').first().inputValue()).toBe('/work/default');
    const radios = dialog.getByRole('radiogroup', { name: 'Agent 权限范围' }).getByRole('radio');
    expect(await radios.evaluateAll((inputs) => inputs.map((input) => `${input.parentElement!.textContent}=${(input as HTMLInputElement).value}`))).toEqual([
      '项目内读写=workspace-write',
      '完全访问=danger-full-access',
    ]);
    expect(await dialog.getByRole('radio', { name: '项目内读写' }).isChecked()).toBe(true);
    await dialog.getByRole('radio', { name: '完全访问' }).check();
    await dialog.getByRole('button', { name: '在应用内打开' }).click();

    await expect.poll(() => stepStates(page)).toEqual(['done:✓准备运行环境', 'active:2启动 Agent', 'pending:3连接终端']);
    expect(await page.locator('.launch-progress h2').textContent()).toBe('正在启动 Claude Code CLI');
    await expect.poll(() => starts(a).length).toBe(1);
    expect(starts(a)[0]).toMatchObject({ agent: 'claude-code', permissionProfile: 'danger-full-access', workingDirectory: '/work/default', accessToken: 'token-1' });
    expect(starts(a)[0]).not.toHaveProperty('sessionName');
    release();
    await page.locator('.session-workspace .session-xterm').waitFor();
    expect(await page.locator('.session-workspace h2').textContent()).toBe('新会话');
    await expect.poll(() => fake.streams.map((stream) => stream.sessionId)).toEqual(['s-050']);
  });

  it('imports a native session, and offers a fresh start in its folder when it cannot be resumed', async () => {
    const { page, fake, app: a } = await openSessions([session(1)], (machine, d) => {
      d.answer('session_recovery_index', () => [
        { agentId: 'claude-code', nativeSessionId: 'native-1', name: '旧对话', workingDirectory: '/work/old', modifiedAt: '2026-01-02T03:04:05Z', managed: false },
        { agentId: 'claude-code', nativeSessionId: 'native-2', name: '已管理', workingDirectory: '/work/old', modifiedAt: '', managed: true },
      ]);
      let tries = 0;
      machine.actions.start = () =>
        ++tries === 1 ? { ok: false, message: 'No resumable native session was found' } : { ok: true, session: session(60, { status: 'running' }) };
    });
    await page.getByRole('button', { name: '导入会话' }).click();
    const dialog = page.getByRole('dialog', { name: '导入会话' });
    await expect.poll(() => dialog.locator('.recovery-candidates li').count()).toBe(1);
    const modified = new Date('2026-01-02T03:04:05Z').toLocaleString('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
    expect(await dialog.locator('.recovery-candidates li').textContent()).toContain(`old · native-1最后更新：${modified}`);
    expect(a.desktop.callsOf('session_recovery_index')[0].args).toEqual({ agentId: 'claude-code', workingDirectory: '' });
    await dialog.getByRole('button', { name: '导入' }).click();

    const confirm = page.getByRole('dialog', { name: '没有找到可恢复的会话' });
    await confirm.waitFor();
    expect(starts(a)[0]).toMatchObject({ agent: 'claude-code', nativeSessionId: 'native-1', workingDirectory: '/work/old', providers: [] });
    await confirm.getByRole('button', { name: '在原目录新建会话' }).click();
    await page.locator('.session-workspace .session-xterm').waitFor();
    expect(starts(a)[1]).toMatchObject({ agent: 'claude-code', workingDirectory: '/work/old', providers: [] });
    expect(starts(a)[1]).not.toHaveProperty('nativeSessionId');
    await expect.poll(() => fake.streams.map((stream) => stream.sessionId)).toEqual(['s-060']);
  });

  it('asks for a fresh start when a stopped session has no native record to resume', async () => {
    const { page, fake, app: a } = await openSessions([session(1, { nativeSessionId: '', nativeSessionState: 'pending' })], (_machine, d) => {
      d.answer('session_recovery_index', () => []);
      d.answer('session_restart', (args) => ({ ...session(1), status: 'running', forceFresh: args.forceFresh }));
    });
    await page.locator('.session-row').getByRole('button', { name: '启动' }).click();
    const confirm = page.getByRole('dialog', { name: '没有找到可恢复的会话' });
    await confirm.waitFor();
    expect(a.desktop.callsOf('session_recovery_index')[0].args).toEqual({ agentId: 'claude-code', workingDirectory: '/work/project-1' });
    expect(a.desktop.callsOf('session_restart')).toHaveLength(0);
    await confirm.getByRole('button', { name: '在原目录新建会话' }).click();
    await page.locator('.session-workspace .session-xterm').waitFor();
    expect(a.desktop.callsOf('session_restart')[0].args).toMatchObject({ sessionId: 's-001', forceFresh: true, providers: [], accessToken: 'token-1' });
    await expect.poll(() => fake.streams.length).toBe(1);
  });

  it('opens the dialog for the Agent asked for from the workbench and starts the session there', async () => {
    const { page, fake, app: a } = await openSessions([], (machine) => {
      machine.routing = { plans: [{ agentId: 'claude-code', modelType: 'anthropic', categoryName: 'Claude' }], active: { 'claude-code': 'anthropic' } };
      machine.actions.start = () => ({ ok: true, session: session(70, { status: 'running' }) });
    });
    await page.getByRole('button', { name: 'AI工作台' }).first().click();
    await page.getByRole('article', { name: 'Claude Code CLI' }).getByRole('button', { name: '新建会话' }).click();
    const dialog = page.getByRole('dialog', { name: '新建会话' });
    expect(await dialog.locator('h2').textContent()).toBe('启动 Agent');
    expect(await dialog.locator('.modal-lead').textContent()).toBe('Claude Code CLI');
    expect(await dialog.getByRole('radio', { name: '项目内读写' }).isChecked()).toBe(true);
    await dialog.getByRole('button', { name: '在应用内打开' }).click();
    await page.locator('.session-workspace .session-xterm').waitFor();
    expect(starts(a)[0]).toMatchObject({ agent: 'claude-code', permissionProfile: 'workspace-write' });
    await expect.poll(() => fake.streams.map((stream) => stream.sessionId)).toEqual(['s-070']);
  });
});

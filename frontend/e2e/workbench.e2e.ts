import { afterEach, describe, expect, it } from 'vitest';
import { Rejection } from './fake_shell/fake_desktop';
import { startFakePlatform, type FakePlatform } from './fake_platform/fake_platform';
import { fakeMachine, platformRoutes, route, signIn, type CatalogEntry } from './support/agents';
import { useApp, type HarnessPage } from './support/harness';

const SESSION_AGENT: CatalogEntry = {
  agentId: 'claude-code',
  displayName: 'Claude Code CLI',
  sortOrder: 1,
  capabilities: { supportedOperations: ['install', 'upgrade', 'uninstall', 'startSession'], sessionManagement: true },
};
const DESKTOP_APP: CatalogEntry = {
  agentId: 'duzuda',
  displayName: 'Duzuda Desktop',
  sortOrder: 2,
  capabilities: {
    supportedOperations: ['install', 'uninstall', 'launchApp', 'stopApp', 'restartApp'],
    sessionManagement: false,
    runtimeMode: 'desktop',
    managedService: true,
    apiConfig: false,
  },
};
const INSTALLABLE: CatalogEntry = {
  agentId: 'gemini',
  displayName: 'Gemini CLI',
  sortOrder: 3,
  capabilities: { supportedOperations: ['install'], sessionManagement: true },
};
const UNSURE: CatalogEntry = { agentId: 'grok', displayName: 'Grok Build', sortOrder: 4, capabilities: { supportedOperations: ['install'] } };

describe('the AI workbench', () => {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  const stateReports = () =>
    platform!.requests().filter((r) => r.method === 'POST' && r.path === '/v1/account/agents/state').map((r) => JSON.parse(r.body));

  it('sorts the detected Agents into sections, and opening the desktop app acknowledges its routes and reports the launch', async () => {
    platform = await startFakePlatform({ routes: platformRoutes([UNSURE, INSTALLABLE, DESKTOP_APP, SESSION_AGENT]) });
    app = await open({
      platformApiUrl: platform.url,
      desktop: (d) => {
        signIn(d);
        const machine = fakeMachine(d, {
          'claude-code': { status: 'installed', version: 'claude 2.0.14 (Claude Code)', path: '/opt/claude' },
          duzuda: { status: 'installed', version: '1.4.0', path: '/opt/duzuda' },
          gemini: { status: 'not-installed' },
          grok: { status: 'error', detail: 'probe crashed' },
        });
        machine.routing = {
          plans: [{ agentId: 'claude-code', modelType: 'anthropic', categoryName: 'Claude', connectionMode: 'routed' }],
          active: { 'claude-code': 'anthropic' },
          statuses: { 'claude-code': { preferred: { name: '官方渠道', multiplier: 1.5 }, restartRequired: true } },
        };
        machine.actions.start = () => ({ ok: true, done: true, launchUrl: 'http://127.0.0.1:5000/' });
      },
    });
    const { page, desktop } = app;
    const section = (title: string) => page.getByRole('region', { name: title });

    await expect.poll(() => section('已安装').locator('.home-section-header p').textContent()).toBe('2 个 Agent 已在本机就绪');
    await expect.poll(() => section('已安装').locator('.agent-issues').first().textContent()).toBe('1.50× · Claude · 官方渠道切换模型配置已更新，下次启动 Agent 生效');
    expect(await page.locator('.home-hero h1').textContent()).toBe('我的 AI 工作台');
    expect(await page.locator('.home-hero p').textContent()).toBe('一键安装、配置与订阅，让所有 Agent 共享 Token 额度。');
    expect(await page.locator('.home-section-header h2').allTextContents()).toEqual(['检测中', '已安装', '可安装']);
    expect(await section('检测中').locator('h3').allTextContents()).toEqual(['Grok Build']);
    expect(await section('检测中').locator('.agent-issues').textContent()).toBe('未能确认本机状态重新检测');
    expect(await section('已安装').locator('h3').allTextContents()).toEqual(['Claude Code CLI', 'Duzuda Desktop']);
    expect(await section('已安装').locator('.version-chip').allTextContents()).toEqual(['v2.0.14', 'v1.4.0']);
    expect(await section('已安装').getByRole('button', { name: '新建会话' }).count()).toBe(1);
    expect(await section('可安装').getByRole('button', { name: '一键安装' }).isEnabled()).toBe(true);
    expect(await section('检测中').getByRole('button', { name: '一键安装' }).isDisabled()).toBe(true);
    // Every detection was reported once, the failed one as a diagnostic.
    await expect.poll(() => stateReports().map((report) => report.agentId).sort()).toEqual(['claude-code', 'duzuda', 'gemini']);
    expect(desktop.diagnosticsLog).toEqual(
      expect.arrayContaining([expect.objectContaining({ agentId: 'grok', operation: 'agent-detect', detail: 'probe crashed' })]),
    );

    const duzuda = page.getByRole('article', { name: 'Duzuda Desktop' });
    await duzuda.getByRole('button', { name: '更多操作' }).click();
    expect(await duzuda.getByRole('menuitem').allTextContents()).toEqual(['重启', '卸载']);
    await duzuda.getByRole('button', { name: '更多操作' }).click();
    await duzuda.getByRole('button', { name: '打开' }).click();
    await expect.poll(() => stateReports().filter((report) => report.event).length).toBe(1);
    const names = desktop.calls.map((call) => (call.name === 'agent_action' ? `start:${(call.args.request as any).action}` : `${call.name}:${call.args.action ?? ''}`));
    const started = names.indexOf('start:start');
    const acknowledged = names.indexOf('routing_command:routing_ack_restart');
    expect(started).toBeGreaterThan(-1);
    expect(acknowledged).toBeGreaterThan(started);
    expect(desktop.calls[started].args.request).toMatchObject({ agent: 'duzuda', action: 'start', accessToken: 'token-1', accountId: 'acc-1', platformApiUrl: platform.url });
    expect(desktop.calls[acknowledged].args.value).toEqual({ plan: { agentId: 'duzuda' } });
    const outboxPut = desktop.calls.findIndex((call, index) => index > acknowledged && call.name === 'daemon_state_put' && call.args.key === 'agent_state_outbox');
    expect(outboxPut).toBeGreaterThan(acknowledged);
    expect(stateReports().find((report) => report.event)).toMatchObject({
      agentId: 'duzuda',
      status: 'installed',
      version: '1.4.0',
      installPath: '/opt/duzuda',
      event: { operation: 'launch', status: 'completed', toVersion: '1.4.0' },
    });
  });

  it('installs after a preflight, follows the task to its end, and asks for a sign-in first when signed out', async () => {
    platform = await startFakePlatform({
      routes: platformRoutes(
        [{ ...INSTALLABLE, agentId: 'codex', displayName: 'Codex CLI', sortOrder: 1 }, INSTALLABLE],
        route('POST', '/v1/auth/email-codes', { body: { requestId: 'req-1', expiresIn: 120, debugCode: '123456' } }),
        route('POST', '/v1/auth/email-codes/verify', { body: { accountId: 'acc-2', accessToken: 'token-2' } }),
      ),
    });
    let machine!: ReturnType<typeof fakeMachine>;
    let readStatus!: () => void;
    const firstRead = new Promise<void>((resolve) => (readStatus = resolve));
    app = await open({
      platformApiUrl: platform.url,
      beforeLoad: (page) => page.clock.install(),
      desktop: (d) => {
        signIn(d);
        machine = fakeMachine(d, { codex: { status: 'not-installed' }, gemini: { status: 'not-installed' } });
        machine.actions.install = (args) => ({
          ok: true,
          done: false,
          taskId: `task-${(args.request as { agent: string }).agent}`,
          phase: 'preparing',
          progress: 5,
        });
        d.answerInTurn(
          'agent_preflight',
          new Rejection('无法读取磁盘空间'),
          new Rejection(''),
          { installed: false, targetVersion: '1.2.0', diskCompatible: true, availableSpaceBytes: 1610612736, environment: { conflicts: [] } },
        );
        d.answerInTurn(
          'agent_task_status',
          async () => {
            await firstRead;
            return { done: false, phase: 'installing', progress: 50 };
          },
          { done: true, ok: true, phase: 'completed', progress: 100 },
          { done: false, phase: 'preparing', progress: 5 },
        );
      },
    });
    const { page, desktop } = app;
    const codex = page.getByRole('article', { name: 'Codex CLI' });
    const dialog = page.getByRole('dialog', { name: '准备安装 Codex CLI' });
    const installs = () => desktop.callsOf('agent_action').filter((call) => (call.args.request as { action: string }).action === 'install');

    const openDialog = async (card = codex, name = dialog) => {
      await expect.poll(() => card.getByRole('button', { name: '一键安装' }).isEnabled()).toBe(true);
      await card.getByRole('button', { name: '一键安装' }).click();
      await name.waitFor();
    };
    await openDialog();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('无法读取磁盘空间');
    expect(await dialog.locator('.install-check h3').textContent()).toBe('安装预检失败');
    expect(await dialog.getByRole('button', { name: '继续安装' }).isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: '取消' }).click();
    await openDialog();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('无法完成安装预检，请重试');
    await dialog.getByRole('button', { name: '关闭' }).click();
    expect(installs()).toHaveLength(0);

    await openDialog();
    await expect.poll(() => dialog.locator('.install-detail').textContent()).toBe('尚未安装 · 可用版本 1.2.0 · 可用空间 1.5 GB · 预计需要 未知');
    expect(await dialog.locator('.install-check h3').textContent()).toBe('本机环境已准备');
    await dialog.getByRole('button', { name: '继续安装' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(installs()[0].args.request).toMatchObject({ agent: 'codex', action: 'install', accessToken: 'token-1', accountId: 'acc-1' });
    const working = page.getByRole('region', { name: '任务处理中' });
    await expect.poll(() => working.locator('.task-strip-status').textContent()).toBe('正在准备');
    expect(await working.locator('.home-section-header p').textContent()).toBe('1 个 Agent 正在安装、升级或卸载');
    expect(await page.getByRole('button', { name: '查看后台任务，1 个正在运行' }).count()).toBe(1);

    // The daemon finishes the task; the forced refresh detects the Agent as installed.
    machine.states.codex = { status: 'installed', version: '1.2.0' };
    readStatus();
    await expect.poll(() => page.getByRole('region', { name: '已安装' }).locator('h3').allTextContents()).toEqual(['Codex CLI']);
    expect(await working.count()).toBe(0);
    expect(await page.getByRole('button', { name: '查看后台任务，0 个正在运行' }).count()).toBe(1);

    // The session lapses: installing needs a sign-in, and closing the sign-in starts nothing.
    await page.clock.fastForward('01:00:05');
    await expect.poll(() => page.locator('.account-email').textContent()).toBe('登录 Orvane');
    const gemini = page.getByRole('article', { name: 'Gemini CLI' });
    const geminiDialog = page.getByRole('dialog', { name: '准备安装 Gemini CLI' });
    const signInDialog = page.getByRole('dialog', { name: '登录或注册' });
    await openDialog(gemini, geminiDialog);
    await geminiDialog.getByRole('button', { name: '继续安装' }).click();
    await signInDialog.waitFor();
    await signInDialog.getByRole('button', { name: '取消' }).click();
    await expect.poll(() => geminiDialog.count()).toBe(0);
    expect(installs()).toHaveLength(1);

    await openDialog(gemini, geminiDialog);
    await geminiDialog.getByRole('button', { name: '继续安装' }).click();
    await signInDialog.getByRole('textbox').fill('me@example.com');
    await signInDialog.getByRole('button', { name: '发送验证码' }).click();
    await signInDialog.getByRole('textbox', { name: '验证码' }).fill('123456');
    await signInDialog.getByRole('button', { name: '完成登录' }).click();
    await expect.poll(() => installs().length).toBe(2);
    expect(installs()[1].args.request).toMatchObject({ agent: 'gemini', action: 'install', accessToken: 'token-2', accountId: 'acc-2' });
    await expect.poll(() => geminiDialog.count()).toBe(0);
    await expect.poll(() => page.getByRole('region', { name: '任务处理中' }).locator('h3, strong').allTextContents()).toEqual(['Gemini CLI']);
  });
});

describe('the workbench tells what to do next', () => {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  it('signed out after a failed registration: a call to sign in, the cause, and a retry that signs in', async () => {
    platform = await startFakePlatform({
      routes: platformRoutes(
        [INSTALLABLE],
        route(
          'POST',
          '/v1/auth/first-register',
          { status: 503, body: {} },
          { body: { accountId: 'acc-9', generatedEmail: 'acc-9@auto.test', accessToken: 'token-9', expiresIn: 3600 } },
        ),
      ),
    });
    app = await open({ platformApiUrl: platform.url, desktop: (d) => fakeMachine(d, {}) });
    const { page } = app;
    const call = page.locator('.signin-call');
    await expect.poll(() => call.getByRole('alert').textContent()).toBe('自动注册没有完成：首次注册失败');
    expect(await call.getByRole('heading').textContent()).toBe('登录后开始使用');
    // Nothing spins: detection waits for an account and says so.
    expect(await page.locator('.agent-issues .spin').count()).toBe(0);
    expect(await page.getByRole('region', { name: '待检测' }).locator('.agent-issues span').first().textContent()).toBe('需要登录');

    await call.getByRole('button', { name: '登录 Orvane' }).click();
    const dialog = page.getByRole('dialog', { name: '登录或注册' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();

    await call.getByRole('button', { name: '重试注册' }).click();
    await expect.poll(() => page.locator('.account-email').textContent()).toBe('acc-9@auto.test');
    expect(await call.count()).toBe(0);
  });

  it('a failed install stays on its card with its cause, a retry and its log', async () => {
    platform = await startFakePlatform({ routes: platformRoutes([INSTALLABLE]) });
    const at = new Date(Date.now() - 60_000).toISOString();
    app = await open({
      platformApiUrl: platform.url,
      desktop: (d) => {
        signIn(d);
        fakeMachine(d, { gemini: { status: 'not-installed' } });
        d.answer('agent_task_list', () => [
          { taskId: 'task-f', agentId: 'gemini', operation: 'install', status: 'failed', phase: 'failed', progress: 100, message: '安装程序返回错误', createdAt: at, updatedAt: at },
        ]);
        d.answer('agent_task_log', () =>
          [
            JSON.stringify({ time: '2026-05-01T08:00:01', level: 'DEBUG', msg: 'resolved download source' }),
            JSON.stringify({ stream: 'stderr', line: "curl: (7) Failed to connect to dl.example.com port 443 after 2 ms: Couldn't connect to server" }),
          ].join('\n'),
        );
      },
    });
    const { page } = app;
    const card = page.getByRole('article', { name: 'Gemini CLI' });
    const failure = card.locator('.agent-failure');
    await expect.poll(() => failure.locator('span').textContent()).toBe('无法连接下载服务器，请检查网络连接后重试');
    expect(await failure.locator('strong').textContent()).toBe('安装失败');

    await failure.getByRole('button', { name: '查看日志' }).click();
    const center = page.getByRole('dialog', { name: '后台任务' });
    const task = center.locator('.task-detail-card');
    await expect.poll(() => task.locator('.task-log-output').textContent()).toContain("Couldn't connect to server");
    expect(await task.locator('.task-detail-labels').textContent()).toBe('安装 · 失败');
    expect(await task.locator('.task-detail-cause').textContent()).toBe('原因：无法连接下载服务器，请检查网络连接后重试');
    // Debug lines are folded until asked for.
    expect(await task.locator('.task-log-output').textContent()).not.toContain('resolved download source');
    await task.getByRole('button', { name: '显示调试信息（1 行）' }).click();
    await expect.poll(() => task.locator('.task-log-output').textContent()).toContain('resolved download source');
    // The bar is in the failure colour, not the progress colour.
    const colours = await task.evaluate((element) => {
      const fill = getComputedStyle(element.querySelector('.task-progress-fill')!).backgroundColor;
      const probe = document.createElement('span');
      probe.style.color = 'var(--danger)';
      element.append(probe);
      const danger = getComputedStyle(probe).color;
      probe.remove();
      return { fill, danger };
    });
    expect(colours.fill).toBe(colours.danger);
    await center.getByRole('button', { name: '关闭后台任务' }).click();

    await failure.getByRole('button', { name: '重试' }).click();
    await page.getByRole('dialog', { name: '准备安装 Gemini CLI' }).waitFor();
  });
});

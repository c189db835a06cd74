import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { Rejection, type FakeDesktop } from './fake_shell/fake_desktop';
import { startFakePlatform, type FakePlatform } from './fake_platform/fake_platform';
import { fakeMachine, platformRoutes, route, signIn, type CatalogEntry, type FakeMachine } from './support/agents';
import { useApp, type HarnessPage } from './support/harness';

const CODEX: CatalogEntry = {
  agentId: 'codex',
  displayName: 'Codex CLI',
  sortOrder: 1,
  supportedModelTypes: ['openai'],
  capabilities: { supportedOperations: ['install', 'startSession'], sessionManagement: true },
};
const CLAUDE: CatalogEntry = {
  agentId: 'claude-code',
  displayName: 'Claude Code CLI',
  sortOrder: 2,
  supportedModelTypes: ['anthropic'],
  capabilities: { supportedOperations: ['install', 'startSession'], sessionManagement: true },
};

const channel = (id: string, name: string, hasKey: boolean, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  source: 'platform',
  groupId: `group-${id}`,
  hasKey,
  models: ['gpt-5'],
  multiplier: '1.5',
  remoteStatus: 'ready',
  unavailableModels: [],
  ...extra,
});
const FIRST = channel('c1', '官方渠道', true);
const SECOND = channel('c2', '备用渠道', false, { unavailableModels: ['gpt-5'] });
const MODEL_TYPES = [
  { key: 'openai', displayName: 'OpenAI', enabled: true, sortOrder: 1 },
  { key: 'anthropic', displayName: 'Claude', enabled: true, sortOrder: 2 },
];
const CATALOG_SNAPSHOT = { platformId: 'p-1', url: 'https://api.example', groups: [], models: [], modelTypes: [] };
const BASH_PLAN = '#!/bin/bash\nWrite-OrvaneConfigFile "$HOME/.codex/config.toml" "model = \\"gpt-5\\""\n';
const DIRECT_PLAN = `# ORVANE_DIRECT_API_V1\n${BASH_PLAN}`;

interface Transaction {
  /** Routing actions and platform requests in the order the page sent them. */
  order: string[];
  machine: FakeMachine;
}

/** Scripts the routing actions and the configuration transaction; `failing` actions reject. */
function scriptTransaction(desktop: FakeDesktop, machine: FakeMachine, order: string[], failing: string[] = [], duringScript?: () => Promise<unknown>): void {
  desktop
    .answer('api_catalog_refresh', () => {
      order.push('api_catalog_refresh');
      return CATALOG_SNAPSHOT;
    })
    .answer('host_system_info', () => {
      order.push('host_system_info');
      return { platform: 'linux-x64', osVersion: '6.1.0', architecture: 'amd64' };
    })
    .answer('agent_api_proxy_status', () => ({ running: true }))
    .answer('routing_command', (args) => {
      const action = String(args.action);
      order.push(action);
      if (failing.includes(action)) throw new Rejection(`${action} 失败`);
      switch (action) {
        case 'routing_snapshot':
          return machine.routing;
        case 'routing_prepare':
          return { token: 'tok-1', parameters: { routerAddress: '127.0.0.1:60011', agentId: (args.value as any).plan.agentId } };
        case 'routing_verify':
        case 'routing_refresh_candidate':
          return {
            id: 'own-1',
            name: '自定义 API',
            baseUrl: 'https://llm.example/v1',
            hasKey: true,
            models: ['claude-opus-4', 'claude-sonnet-4'],
            verifiedModel: 'claude-sonnet-4',
          };
        default:
          return null;
      }
    })
    .answer('execute_api_config_script', async () => {
      order.push('execute_api_config_script');
      await duringScript?.();
      return { transactionId: 'tx-1' };
    })
    .answer('finish_api_config_script', (args) => {
      order.push(`finish_api_config_script:${String(args.commit)}`);
      return null;
    });
}

/** Whether `wanted` appears in `seen` in this order (other entries may come between). */
function inOrder(seen: readonly string[], wanted: readonly string[]): boolean {
  let at = 0;
  for (const entry of seen) if (entry === wanted[at]) at += 1;
  return at === wanted.length;
}

const TRANSACTION_STEPS = new Set(['routing_prepare', 'execute_api_config_script', 'routing_commit', 'finish_api_config_script:true', 'finish_api_config_script:false', 'routing_finish', 'routing_rollback', 'routing_verify', 'routing_refresh_candidate']);

describe('the model configuration', () => {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  interface OpenOptions {
    agent?: CatalogEntry;
    failing?: string[];
    duringScript?: () => Promise<unknown>;
    clock?: boolean;
    setUp?: (machine: FakeMachine) => void;
  }

  async function openRouted(options: OpenOptions = {}): Promise<Transaction & { page: Page }> {
    const agent = options.agent ?? CODEX;
    platform = await startFakePlatform({
      routes: platformRoutes(
        [agent],
        route('POST', '/v1/api-subscription/groups/group-c2/key', { body: { ok: true } }),
        route('POST', `/v1/agents/${agent.agentId}/api-config`, { body: { script: BASH_PLAN } }),
      ),
    });
    const order: string[] = [];
    let machine!: FakeMachine;
    app = await open({
      platformApiUrl: platform.url,
      beforeLoad: async (p) => {

        if (options.clock) await p.clock.install();
        p.on('request', (request) => {
          const url = new URL(request.url());
          if (request.method() === 'POST' && url.origin === new URL(platform!.url).origin) order.push(`POST ${url.pathname}`);
        });
      },
      desktop: (d) => {
        signIn(d);
        machine = fakeMachine(d, { [agent.agentId]: { status: 'installed', version: '0.40.0' } });
        machine.routing = { plans: [], active: {}, available: { openai: [FIRST, SECOND] }, modelTypes: MODEL_TYPES, statuses: {} };
        options.setUp?.(machine);
        scriptTransaction(d, machine, order, options.failing, options.duringScript);
      },
    });
    const card = app.page.getByRole('article', { name: String(agent.displayName) });
    await card.getByRole('button', { name: '配置 API' }).first().click();
    const dialog = app.page.getByRole('dialog', { name: `${String(agent.displayName)} · 模型配置` });
    await expect.poll(() => dialog.locator('.route-candidate strong').allTextContents()).toEqual(['官方渠道', '备用渠道']);
    return { order, machine, page: app.page };
  }

  const dialogOf = (page: Page) => page.getByRole('dialog', { name: 'Codex CLI · 模型配置' });

  async function customiseAndApply(page: Page, order: string[]): Promise<number> {
    const dialog = dialogOf(page);
    await dialog.getByRole('switch', { name: '自定义' }).click();
    await dialog.getByRole('listitem', { name: '官方渠道' }).getByRole('button', { name: '下移' }).click();
    expect(await dialog.locator('.route-candidate strong').allTextContents()).toEqual(['备用渠道', '官方渠道']);
    const from = order.length;
    await dialog.getByRole('button', { name: '应用配置' }).click();
    return from;
  }

  it('applies a customised channel order: keys, plan, prepare, script, commit, finish, in this order', async () => {
    const { order, page } = await openRouted();
    const dialog = dialogOf(page);
    expect(await dialog.locator('.route-candidate.fault .route-candidate-note').allTextContents()).toEqual(['部分模型不可用 · 正在检查恢复']);
    expect(await dialog.locator('.route-candidate').first().locator('.chip').allTextContents()).toEqual(['1.50×', 'gpt-5']);
    const from = await customiseAndApply(page, order);
    await expect.poll(() => dialog.count()).toBe(0);
    const seen = order.slice(from);
    expect(
      inOrder(seen, [
        'api_catalog_refresh',
        'routing_snapshot',
        'POST /v1/api-subscription/groups/group-c2/key',
        'api_catalog_refresh',
        'host_system_info',
        'POST /v1/agents/codex/api-config',
        'routing_prepare',
        'execute_api_config_script',
        'routing_commit',
        'finish_api_config_script:true',
        'routing_finish',
      ]),
    ).toBe(true);
    expect(seen.filter((step) => TRANSACTION_STEPS.has(step))).toEqual(['routing_prepare', 'execute_api_config_script', 'routing_commit', 'finish_api_config_script:true', 'routing_finish']);
    expect(seen.filter((step) => step.startsWith('POST /v1/api-subscription/groups/'))).toEqual(['POST /v1/api-subscription/groups/group-c2/key']);

    const plan = platform!.requests().find((r) => r.method === 'POST' && r.path === '/v1/agents/codex/api-config')!;
    expect(JSON.parse(plan.body)).toEqual({ platform: 'linux', subPlatform: 'x64', agentVersion: '0.40.0', modelType: 'openai' });
    const calls = app!.desktop.calls;
    const prepare = calls.find((call) => call.name === 'routing_command' && call.args.action === 'routing_prepare')!;
    expect((prepare.args.value as any).plan).toMatchObject({
      agentId: 'codex',
      modelType: 'openai',
      connectionMode: 'routed',
      selectionMode: 'manual',
      candidates: [{ id: 'c2' }, { id: 'c1' }],
      script: BASH_PLAN,
      interpreter: 'shell',
    });
    expect(app!.desktop.callsOf('execute_api_config_script')[0].args).toEqual({
      request: { script: BASH_PLAN, interpreter: 'shell', parameters: { routerAddress: '127.0.0.1:60011', agentId: 'codex' } },
    });
    expect(app!.desktop.callsOf('finish_api_config_script')[0].args).toEqual({ transactionId: 'tx-1', commit: true });
  });

  it.each([
    {
      name: 'a failing commit rolls back the script and the route and shows the error',
      failing: ['routing_commit'],
      clock: false,
      steps: ['routing_prepare', 'execute_api_config_script', 'routing_commit', 'finish_api_config_script:false', 'routing_rollback'],
      error: 'routing_commit 失败',
    },
    {
      name: 'an account switch during the script cancels and rolls back both sides',
      failing: [],
      clock: true,
      steps: ['routing_prepare', 'execute_api_config_script', 'finish_api_config_script:false', 'routing_rollback'],
      error: '账号已切换，已取消应用配置',
    },
  ])('$name', async ({ failing, clock, steps, error }) => {
    // The session lapses while the script runs: the signed-in identity changes.
    let scriptStarted!: () => void;
    let finishScript!: () => void;
    const started = new Promise<void>((resolve) => (scriptStarted = resolve));
    const duringScript = clock
      ? () => {
          scriptStarted();
          return new Promise<void>((resolve) => (finishScript = resolve));
        }
      : undefined;
    const { order, page } = await openRouted({ failing, clock, duringScript });
    const from = await customiseAndApply(page, order);
    if (clock) {
      await started;
      await page.clock.setSystemTime(Date.now() + 2 * 3_600_000);
      finishScript();
    }
    const dialog = dialogOf(page);
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe(error);
    expect(order.slice(from).filter((step) => TRANSACTION_STEPS.has(step))).toEqual(steps);
    // The user's choice stays for another try.
    expect(await dialog.locator('.route-candidate strong').first().textContent()).toBe('备用渠道');
  });

  it('a failing route clean-up leaves the configuration applied', async () => {
    const { order, page } = await openRouted({ failing: ['routing_finish'] });
    const from = await customiseAndApply(page, order);
    await expect.poll(() => dialogOf(page).count()).toBe(0);
    expect(order.slice(from).filter((step) => TRANSACTION_STEPS.has(step))).toEqual([
      'routing_prepare', 'execute_api_config_script', 'routing_commit', 'finish_api_config_script:true', 'routing_finish',
    ]);
    await expect.poll(() => app!.desktop.diagnosticsLog.some((event) => event.operation === 'routing-finish')).toBe(true);
  });

  it('asks before dropping unsaved changes, and offers to restart a desktop Agent once applied', async () => {
    const DESKTOP: CatalogEntry = {
      agentId: 'duzuda',
      displayName: 'Duzuda Desktop',
      sortOrder: 1,
      supportedModelTypes: ['openai'],
      capabilities: { supportedOperations: ['install', 'launchApp', 'restartApp'], runtimeMode: 'desktop', managedService: true },
    };
    let restarts = 0;
    const { page } = await openRouted({
      agent: DESKTOP,
      setUp: (machine) => {
        machine.actions.restart = () => (++restarts === 1 ? { ok: false, message: '应用未响应' } : { ok: true, done: true });
      },
    });
    const dialog = page.getByRole('dialog', { name: 'Duzuda Desktop · 模型配置' });
    const confirm = page.getByRole('alertdialog', { name: '尚有未应用的更改' });
    await dialog.getByRole('switch', { name: '自定义' }).click();
    await page.keyboard.press('Escape');
    await confirm.waitFor();
    expect(await confirm.locator('p').textContent()).toBe('关闭后，这次选择不会影响正在使用的配置。');
    // Escape only dismisses the confirmation; "继续编辑" goes back as well.
    await page.keyboard.press('Escape');
    await expect.poll(() => confirm.count()).toBe(0);
    expect(await dialog.count()).toBe(1);
    await dialog.getByRole('button', { name: '关闭' }).first().click();
    await confirm.getByRole('button', { name: '继续编辑' }).click();
    await expect.poll(() => confirm.count()).toBe(0);
    expect(await dialog.getByRole('switch').textContent()).toBe('自动跟随');
    await dialog.getByRole('button', { name: '关闭' }).first().click();
    await confirm.getByRole('button', { name: '放弃更改并关闭' }).click();
    await expect.poll(() => dialog.count()).toBe(0);

    // Applying the catalog's channels as they are: the restart prompt replaces the dialog.
    await page.getByRole('article', { name: 'Duzuda Desktop' }).getByRole('button', { name: '配置 API' }).first().click();
    await expect.poll(() => dialog.locator('.route-candidate').count()).toBe(2);
    await dialog.getByRole('button', { name: '应用配置' }).click();
    const prompt = page.getByRole('alertdialog', { name: '配置已应用' });
    await prompt.waitFor();
    expect(await dialog.count()).toBe(0);
    expect(await prompt.locator('.modal-body').textContent()).toBe('是否立即重启 Duzuda Desktop？');
    await prompt.getByRole('button', { name: '立即重启' }).click();
    await expect.poll(() => prompt.getByRole('alert').textContent()).toBe('应用未响应');
    await prompt.getByRole('button', { name: '立即重启' }).click();
    await expect.poll(() => prompt.count()).toBe(0);
    expect(restarts).toBe(2);
    await expect.poll(() => app!.desktop.diagnosticsLog.some((event) => event.operation === 'agent-config-restart')).toBe(true);
  });

  it('direct mode: a saved address is refreshed without its key, tiers follow the verified models, and a stale plan sends nothing', async () => {
    platform = await startFakePlatform({
      routes: platformRoutes(
        [CLAUDE],
        route('POST', '/v1/agents/claude-code/api-config', { body: { script: BASH_PLAN } }, { body: { script: DIRECT_PLAN } }),
      ),
    });
    const order: string[] = [];
    app = await open({
      platformApiUrl: platform.url,
      desktop: (d) => {
        signIn(d);
        const machine = fakeMachine(d, { 'claude-code': { status: 'installed', version: '2.0.14' } });
        const saved = { id: 'own-1', name: '自定义 API', baseUrl: 'https://llm.example/v1', hasKey: true, models: ['claude-opus-4'] };
        machine.routing = {
          plans: [{ agentId: 'claude-code', modelType: 'direct', connectionMode: 'direct', directModelType: 'anthropic', mainModel: 'claude-opus-4', candidates: [saved] }],
          active: { 'claude-code': 'direct' },
          available: {},
          modelTypes: MODEL_TYPES,
          statuses: {},
        };
        scriptTransaction(d, machine, order);
      },
    });
    const { page } = app;
    await page.getByRole('article', { name: 'Claude Code CLI' }).getByRole('button', { name: '配置 API' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Claude Code CLI · 模型配置' });
    await expect.poll(() => dialog.locator('.direct-summary dd').allTextContents()).toEqual([
      'Claude', 'https://llm.example/v1', '已保存', 'claude-opus-4', 'claude-opus-4', 'claude-opus-4', 'claude-opus-4',
    ]);
    await dialog.getByRole('button', { name: '编辑' }).click();
    expect(await dialog.getByLabel('密钥').getAttribute('placeholder')).toBe('已保存；输入新密钥可替换');
    expect(await dialog.getByLabel('密钥').getAttribute('type')).toBe('password');
    await dialog.getByRole('button', { name: '验证 API' }).click();
    await expect.poll(() => dialog.getByRole('status').textContent()).toBe('协议验证通过，测试模型：claude-sonnet-4');
    const refresh = app.desktop.callsOf('routing_command').find((call) => call.args.action === 'routing_refresh_candidate')!;
    expect(refresh.args.value).toEqual({ plan: { agentId: 'claude-code', modelType: 'direct' }, candidate: { id: 'own-1' } });
    expect(order).not.toContain('routing_verify');
    // The saved default stays; opus takes the first model, sonnet and haiku the second.
    expect(await dialog.getByLabel('默认模型').inputValue()).toBe('claude-opus-4');
    expect(await Promise.all(['Opus', 'Sonnet', 'Haiku'].map((tier) => dialog.getByLabel(tier, { exact: true }).inputValue()))).toEqual([
      'claude-opus-4', 'claude-sonnet-4', 'claude-sonnet-4',
    ]);

    // The first plan lacks the marker: nothing reaches the routing.
    const from = order.length;
    await dialog.getByRole('button', { name: '应用配置' }).click();
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('配置脚本尚未更新，请刷新后重试');
    expect(order.slice(from).filter((step) => TRANSACTION_STEPS.has(step))).toEqual([]);

    // A new key is verified afresh; the second plan carries the marker and applies.
    await dialog.getByLabel('密钥').fill('sk-new');
    await dialog.getByRole('button', { name: '验证 API' }).click();
    await expect.poll(() => order.includes('routing_verify')).toBe(true);
    const verify = app.desktop.callsOf('routing_command').find((call) => call.args.action === 'routing_verify')!;
    expect(verify.args.value).toEqual({
      candidate: { name: '自定义 API', baseUrl: 'https://llm.example/v1', apiKey: 'sk-new', protocol: 'anthropic-messages' },
      plan: { agentId: 'claude-code' },
    });
    await expect.poll(() => dialog.getByRole('button', { name: '应用配置' }).isEnabled()).toBe(true);
    await dialog.getByRole('button', { name: '应用配置' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    const prepare = app.desktop.callsOf('routing_command').find((call) => call.args.action === 'routing_prepare')!;
    expect((prepare.args.value as any).plan).toMatchObject({
      agentId: 'claude-code',
      modelType: 'direct',
      connectionMode: 'direct',
      directModelType: 'anthropic',
      mainModel: 'claude-opus-4',
      claudeTiers: { opus: 'claude-opus-4', sonnet: 'claude-sonnet-4', haiku: 'claude-sonnet-4' },
      selectionMode: 'manual',
      candidates: [{ id: 'own-1' }],
      categoryName: 'Claude',
      interpreter: 'shell',
    });
  });
});

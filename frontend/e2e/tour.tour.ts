import type { Page } from 'playwright-core';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import type { FakeDesktop } from './fake_shell/fake_desktop';
import { startFakePlatform, type FakePlatform, type ScenarioRoute } from './fake_platform/fake_platform';
import { fakeMachine, platformRoutes, route, signIn, type CatalogEntry, type FakeMachine } from './support/agents';
import { useApp, type HarnessPage } from './support/harness';
import { base64, FakeSessions, session } from './support/sessions';
import { makeTestCertificate } from './support/test_certificate';
import { reviewView } from './support/visual_review';

// The visual review: every view of the page in both themes at the normal
// and the smallest window size, checked by axe-core and the header overlap
// check, with a screenshot of each (see support/visual_review.ts).

const AGENTS: CatalogEntry[] = [
  {
    agentId: 'claude-code',
    displayName: 'Claude Code CLI',
    publisher: 'Anthropic',
    sortOrder: 1,
    supportedModelTypes: ['anthropic'],
    capabilities: { supportedOperations: ['install', 'upgrade', 'uninstall', 'startSession'], sessionManagement: true },
  },
  {
    agentId: 'codex',
    displayName: 'Codex CLI',
    publisher: 'OpenAI',
    sortOrder: 2,
    supportedModelTypes: ['openai'],
    capabilities: { supportedOperations: ['install', 'upgrade', 'uninstall', 'startSession'], sessionManagement: true },
  },
  {
    agentId: 'duzuda',
    displayName: 'Duzuda Desktop',
    sortOrder: 3,
    capabilities: { supportedOperations: ['install', 'uninstall', 'launchApp', 'stopApp'], sessionManagement: false, runtimeMode: 'desktop', apiConfig: false },
  },
  { agentId: 'gemini', displayName: 'Gemini CLI', sortOrder: 4, capabilities: { supportedOperations: ['install'], sessionManagement: true } },
  { agentId: 'grok', displayName: 'Grok Build', sortOrder: 5, capabilities: { supportedOperations: ['install'] } },
];

const STATES = {
  'claude-code': { status: 'installed', version: '2.0.14 (Claude Code)', path: '/opt/claude' },
  codex: { status: 'installed', version: '0.40.0', path: '/opt/codex' },
  duzuda: { status: 'installed', version: '1.4.0', path: '/opt/duzuda' },
  gemini: { status: 'not-installed' },
  grok: { status: 'error', detail: 'probe crashed' },
};

const CHANNEL = { id: 'c1', name: '官方渠道', source: 'platform', groupId: 'g1', hasKey: true, models: ['claude-sonnet-4'], multiplier: '1.5', remoteStatus: 'ready', unavailableModels: [] };
const ROUTING = {
  plans: [{ agentId: 'claude-code', modelType: 'anthropic', categoryName: 'Claude', connectionMode: 'routed' }],
  active: { 'claude-code': 'anthropic' },
  available: { anthropic: [CHANNEL], openai: [{ ...CHANNEL, id: 'c2', name: '备用渠道' }] },
  modelTypes: [
    { key: 'anthropic', displayName: 'Claude', enabled: true, sortOrder: 1 },
    { key: 'openai', displayName: 'OpenAI', enabled: true, sortOrder: 2 },
  ],
  statuses: { 'claude-code': { preferred: { name: '官方渠道', multiplier: 1.5 } } },
};

const PROFILES = { 'workspace-write': {}, 'danger-full-access': {} };
const html = (text: string) => ({ headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: `<!doctype html><title>使用指南</title><h1>使用指南</h1><p>${text}</p>` });

const createdAt = () => new Date(Date.now() - 95_000).toISOString();
const FAILED_LOG = [
  JSON.stringify({ time: '2026-05-01T08:00:02', level: 'INFO', msg: 'workflow action method started', operation: 'install', methodNumber: 1, methodCount: 1, timeoutSeconds: 600 }),
  JSON.stringify({ time: '2026-05-01T08:00:02', level: 'DEBUG', msg: 'resolved download source', attempt: 1 }),
  JSON.stringify({ stream: 'stderr', line: "curl: (7) Failed to connect to downloads.example.com port 443 after 2 ms: Couldn't connect to server" }),
  JSON.stringify({ time: '2026-05-01T08:00:04', level: 'WARN', msg: 'workflow action method failed', operation: 'install', methodNumber: 1, methodCount: 1, error: 'exit status 7', willTryNext: false }),
].join('\n');

interface Machine {
  machine: FakeMachine;
  desktop: FakeDesktop;
}

interface View {
  name: string;
  /** Platform routes before the usual ones. */
  routes?: ScenarioRoute[];
  signedIn?: boolean;
  setUp?: (machine: Machine) => void;
  /** Brings the page to the view once it shows its window. */
  show?: (page: Page) => Promise<void>;
  /** Run before every check (a hover, for one). */
  prepare?: (page: Page) => Promise<void>;
}

const openAgentCard = (page: Page, name: string) => page.getByRole('article', { name });
const waitForCards = (page: Page) => page.getByRole('region', { name: '已安装' }).waitFor();

const VIEWS: View[] = [
  {
    name: 'signed-out',
    signedIn: false,
    routes: [route('POST', '/v1/auth/first-register', { status: 503, body: { error: { code: 'unavailable', message: 'service unavailable' } } })],
    show: (page) => page.locator('.signin-call').waitFor(),
  },
  {
    name: 'sign-in-dialog',
    signedIn: false,
    routes: [route('POST', '/v1/auth/first-register', { status: 503, body: {} })],
    show: async (page) => {
      await page.locator('.signin-call').getByRole('button', { name: '登录 Orvane' }).click();
      await page.getByRole('dialog', { name: '登录或注册' }).waitFor();
    },
  },
  {
    name: 'workbench',
    show: waitForCards,
    prepare: (page) => page.locator('.account-row').hover(),
  },
  {
    name: 'card-menu',
    show: async (page) => {
      await waitForCards(page);
      await openAgentCard(page, 'Claude Code CLI').getByRole('button', { name: '更多操作' }).click();
    },
    prepare: (page) => page.getByRole('menuitem', { name: '升级' }).hover(),
  },
  {
    name: 'install-running',
    setUp: ({ desktop }) => {
      desktop.answer('agent_task_list', () => [
        { taskId: 't-1', agentId: 'gemini', operation: 'install', status: 'running', phase: 'downloading', progress: 45, message: '正在下载', createdAt: createdAt(), updatedAt: createdAt() },
      ]);
      desktop.answer('agent_task_status', () => ({ done: false, phase: 'downloading', progress: 45, message: '正在下载' }));
      desktop.answer('agent_task_log', () => FAILED_LOG.split('\n').slice(0, 2).join('\n'));
    },
    show: (page) => page.locator('.home-task-strip').waitFor(),
  },
  {
    name: 'install-failed',
    setUp: ({ desktop }) => {
      desktop.answer('agent_task_list', () => [
        { taskId: 't-2', agentId: 'gemini', operation: 'install', status: 'failed', phase: 'failed', progress: 100, message: '安装程序返回错误', createdAt: createdAt(), updatedAt: createdAt() },
        { taskId: 't-3', agentId: 'codex', operation: 'uninstall', status: 'completed', phase: 'completed', progress: 100, message: '卸载完成', createdAt: createdAt(), updatedAt: createdAt() },
      ]);
      desktop.answer('agent_task_log', () => FAILED_LOG);
    },
    show: (page) => openAgentCard(page, 'Gemini CLI').locator('.agent-failure').waitFor(),
    prepare: (page) => page.evaluate(() => document.querySelector('.agent-failure')?.scrollIntoView({ block: 'center' })),
  },
  {
    name: 'task-center',
    setUp: ({ desktop }) => {
      desktop.answer('agent_task_list', () => [
        { taskId: 't-2', agentId: 'gemini', operation: 'install', status: 'failed', phase: 'failed', progress: 100, message: '安装程序返回错误', createdAt: createdAt(), updatedAt: createdAt() },
        { taskId: 't-3', agentId: 'codex', operation: 'uninstall', status: 'completed', phase: 'completed', progress: 100, message: '卸载完成', createdAt: createdAt(), updatedAt: createdAt() },
      ]);
      desktop.answer('agent_task_log', () => FAILED_LOG);
    },
    show: async (page) => {
      await page.getByRole('button', { name: /^查看后台任务/ }).click();
      const center = page.getByRole('dialog', { name: '后台任务' });
      await center.locator('.task-detail-head').first().click();
      await center.locator('.task-log-output').waitFor();
    },
  },
  {
    name: 'model-config',
    show: async (page) => {
      await waitForCards(page);
      await openAgentCard(page, 'Codex CLI').getByRole('button', { name: '配置 API' }).click();
      await page.getByRole('dialog', { name: 'Codex CLI · 模型配置' }).locator('.route-candidate').first().waitFor();
    },
  },
  {
    name: 'sessions',
    setUp: ({ desktop }) => {
      new FakeSessions(desktop, [
        session(1, { status: 'running', sessionName: '重构登录流程' }),
        session(2, { sessionName: '一个名字很长很长的会话，用来看窄窗口里的标题是否会被截断而不是换行' }),
        session(3, { agentId: 'codex', status: 'stopped' }),
      ]);
    },
    show: async (page) => {
      await page.getByRole('button', { name: '会话管理' }).first().click();
      await page.locator('.session-row').first().waitFor();
    },
  },
  {
    name: 'new-session',
    routes: [route('GET', '/v1/agents/claude-code/runtime-support', { body: { supported: true, runtime: { permissionProfiles: PROFILES } } })],
    setUp: ({ desktop }) => {
      new FakeSessions(desktop, []);
      desktop.answer('default_working_directory', () => '/work/default');
    },
    show: async (page) => {
      await page.getByRole('button', { name: '会话管理' }).first().click();
      await page.locator('.page-header').getByRole('button', { name: '新建会话' }).click();
      await page.getByRole('dialog', { name: '新建会话' }).locator('.session-agent-choice').first().waitFor();
    },
    prepare: (page) => page.getByRole('dialog', { name: '新建会话' }).locator('.session-agent-choice').last().hover(),
  },
  {
    name: 'new-session-form',
    routes: [route('GET', '/v1/agents/claude-code/runtime-support', { body: { supported: true, runtime: { permissionProfiles: PROFILES } } })],
    setUp: ({ desktop }) => {
      new FakeSessions(desktop, []);
      desktop.answer('default_working_directory', () => '/work/default');
    },
    show: async (page) => {
      await page.getByRole('button', { name: '会话管理' }).first().click();
      await page.locator('.page-header').getByRole('button', { name: '新建会话' }).click();
      const dialog = page.getByRole('dialog', { name: '新建会话' });
      await dialog.locator('.session-agent-choice').first().click();
      await dialog.getByRole('radiogroup').waitFor();
    },
    prepare: (page) => page.locator('.permission-option').last().hover(),
  },
  {
    // No terminal program installed: the disabled button and its reason.
    name: 'sessions-no-terminal',
    setUp: ({ desktop }) => {
      new FakeSessions(desktop, [session(1, { status: 'running', sessionName: '重构登录流程' }), session(2, { agentId: 'codex', status: 'stopped' })]);
      desktop.answer('terminal_settings', () => ({ platform: 'linux', selected: '', options: [] }));
    },
    show: async (page) => {
      await page.getByRole('button', { name: '会话管理' }).first().click();
      await page.locator('.session-row').first().getByRole('button', { name: '在独立终端打开' }).and(page.locator(':disabled')).waitFor();
    },
    prepare: async (page) => {
      // The pointer rests on the wrapper that holds the reason: the disabled button lets it through.
      await page.locator('.session-row').first().getByRole('button', { name: '在独立终端打开' }).locator('xpath=..').hover();
      await page.getByRole('tooltip').waitFor();
    },
  },
  {
    name: 'new-session-no-terminal',
    routes: [route('GET', '/v1/agents/claude-code/runtime-support', { body: { supported: true, runtime: { permissionProfiles: PROFILES } } })],
    setUp: ({ desktop }) => {
      new FakeSessions(desktop, []);
      desktop.answer('default_working_directory', () => '/work/default');
      desktop.answer('terminal_settings', () => ({ platform: 'linux', selected: '', options: [] }));
    },
    show: async (page) => {
      await page.getByRole('button', { name: '会话管理' }).first().click();
      await page.locator('.page-header').getByRole('button', { name: '新建会话' }).click();
      const dialog = page.getByRole('dialog', { name: '新建会话' });
      await dialog.locator('.session-agent-choice').first().click();
      await dialog.getByRole('button', { name: '单独窗口打开' }).and(page.locator(':disabled')).waitFor();
    },
    prepare: async (page) => {
      await page.getByRole('dialog', { name: '新建会话' }).getByRole('button', { name: '单独窗口打开' }).locator('xpath=..').hover();
      await page.getByRole('tooltip').waitFor();
    },
  },
  {
    name: 'terminal',
    setUp: ({ desktop }) => {
      const fake = new FakeSessions(desktop, [session(1, { status: 'running', sessionName: '一个名字很长很长的终端会话，用来检查窄窗口里的标题' })]);
      desktop.answer('session_stream_start', (args, context) => {
        void context.send(args.onEvent, { type: 'data', data: base64('\x1b[1;32mdev@box\x1b[0m:~/project$ ls\r\nREADME.md  src  tests\r\n\x1b[1;32mdev@box\x1b[0m:~/project$ ') });
        fake.streams.push({ sessionId: String(args.sessionId), streamId: 'stream-1', startedAt: Date.now(), push: (message) => context.send(args.onEvent, message) });
        return 'stream-1';
      });
    },
    show: async (page) => {
      await page.getByRole('button', { name: '会话管理' }).first().click();
      await page.locator('.session-row').getByRole('button', { name: '在应用内打开' }).click();
      await page.locator('.session-xterm .xterm-rows').getByText('README.md').waitFor();
    },
    // The page's own tooltip, seen over the terminal.
    prepare: async (page) => {
      await page.getByRole('button', { name: '停止会话' }).hover();
      await page.getByRole('tooltip').waitFor();
    },
  },
  {
    name: 'settings',
    show: async (page) => {
      await page.locator('.account-row').click();
      await page.locator('.page-header').waitFor();
    },
  },
  {
    name: 'content',
    routes: [
      route('GET', '/v1/content/navigation', { body: { items: [{ id: 'guide', label: '使用指南', iconKey: 'book', url: '/guide', sortOrder: 1 }] } }),
      route('GET', '/guide', html('内容页')),
    ],
    show: async (page) => {
      await page.getByRole('button', { name: '使用指南' }).click();
      await page.locator('iframe').waitFor();
    },
  },
  {
    name: 'update',
    routes: [route('GET', '/v1/desktop/update-policy', { body: { enabled: false, maxBlockedVersion: '', targetVersion: '0.2.153', message: '修复了若干问题。', downloads: [{ platform: 'linux-x64', urls: ['https://dl.test/Orvane.deb'] }] } })],
    setUp: ({ desktop }) => desktop.answer('desktop_update_info', () => ({ version: '0.2.152', platform: 'linux-x64' })),
    show: async (page) => {
      await page.locator('.desktop-update-entry').click();
      await page.getByRole('dialog', { name: '发现新版本' }).waitFor();
    },
  },
  {
    name: 'update-required',
    routes: [route('GET', '/v1/desktop/update-policy', { body: { enabled: true, maxBlockedVersion: '0.2.152', targetVersion: '0.2.153', message: '', downloads: [{ platform: 'linux-x64', urls: ['https://dl.test/Orvane.deb'] }] } })],
    setUp: ({ desktop }) => desktop.answer('desktop_update_info', () => ({ version: '0.2.152', platform: 'linux-x64' })),
    show: (page) => page.locator('.desktop-update-screen').waitFor(),
  },
];

// Four looks at a view, each with axe and a screenshot: far more than one case's usual minute on a loaded machine.
const REVIEW_TIME_LIMIT_MS = 240_000;

const TERMINAL = VIEWS.find((view) => view.name === 'terminal')!;

describe('the visual review', () => {
  const certificate = makeTestCertificate();
  afterAll(() => certificate.remove());
  const open = useApp({ args: [`--ignore-certificate-errors-spki-list=${certificate.spkiHash}`] });
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  it.each(VIEWS)('$name holds in both themes and both sizes', async (view) => {
    platform = await startFakePlatform({ routes: platformRoutes(AGENTS, ...(view.routes ?? [])) }, { certificate });
    app = await open({
      platformApiUrl: platform.url,
      desktop: (desktop) => {
        if (view.signedIn !== false) signIn(desktop);
        const machine = fakeMachine(desktop, structuredClone(STATES));
        machine.routing = ROUTING;
        view.setUp?.({ machine, desktop });
      },
    });
    await app.page.setViewportSize({ width: 1280, height: 800 });
    await view.show?.(app.page);
    expect(await reviewView(app.page, view.name, { prepare: view.prepare })).toEqual([]);
  }, REVIEW_TIME_LIMIT_MS);

  it('at 800x520 a long session name stays on one line beside the buttons, cut with its tooltip', async () => {
    platform = await startFakePlatform({ routes: platformRoutes(AGENTS) }, { certificate });
    app = await open({
      platformApiUrl: platform.url,
      desktop: (desktop) => {
        signIn(desktop);
        TERMINAL.setUp!({ machine: fakeMachine(desktop, structuredClone(STATES)), desktop });
      },
    });
    const { page } = app;
    await page.setViewportSize({ width: 800, height: 520 });
    await TERMINAL.show!(page);
    const header = page.locator('.session-workspace-header');
    const title = header.locator('h2');
    const box = (await title.boundingBox())!;
    const lineHeight = await title.evaluate((element) => parseFloat(getComputedStyle(element).lineHeight) || 24);
    expect(box.height).toBeLessThan(lineHeight * 1.5);
    for (const button of await header.getByRole('button').all()) {
      const other = (await button.boundingBox())!;
      const meet = box.x < other.x + other.width && other.x < box.x + box.width && box.y < other.y + other.height && other.y < box.y + box.height;
      expect(meet, (await button.textContent()) ?? '').toBe(false);
    }
    expect(await title.evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);
    expect(await title.getAttribute('title')).toBe('一个名字很长很长的终端会话，用来检查窄窗口里的标题');
    const status = header.locator('.session-workspace-status');
    expect(await status.evaluate((element) => element.getBoundingClientRect().height < (parseFloat(getComputedStyle(element).lineHeight) || 18) * 1.5)).toBe(true);
  });
});

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakePlatform, type FakePlatform } from '../fake_platform/fake_platform';
import { route } from '../support/agents';
import { clickNamed, waitForSignUp } from '../support/desktop_page';
import { firstStartRoutes, startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';
import { agentRoutes, detectedInstalled, scriptedAgent } from '../support/scripted_agent';

// The model configuration of an installed Agent in the real desktop window:
// the page's route transaction against the real daemon (its catalog refresh,
// prepare, commit and rollback, its router on an address of its own), the
// desktop's run of the plan's bash script, the fake platform and a fake model
// provider on loopback.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;

const CONFIG_FILE = ['.codex', 'config.toml'];
// The plan writes what the prepare handed the script: the router's address for the Agent and its key.
const WRITES_PARAMETERS = 'Write-OrvaneConfigFile "$HOME/.codex/config.toml" "$(cat "$ORVANE_CONFIG_PARAMETERS")"\n';
const FAILS_AFTER_WRITING = 'Write-OrvaneConfigFile "$HOME/.codex/config.toml" "half-written"\nexit 1\n';
const CHANNEL_KEY = 'sk-channel-official';

describe('the model configuration on the real desktop and daemon', () => {
  let desktop: RealDesktop | undefined;
  let provider: FakePlatform | undefined;
  let session: RealDesktop['session'];
  let configFile: string;

  beforeAll(async () => {
    // The channel's upstream: answers every model request and logs it.
    provider = await startFakePlatform({
      routes: [route('POST', '/v1/responses', { body: { id: 'resp-1', object: 'response', output: [] } })],
    });
    const openai = { key: 'openai', displayName: 'OpenAI', enabled: true, sortOrder: 1, models: [{ id: 'gpt-5', enabled: true }] };
    // An installed Codex session Agent that supports the OpenAI category.
    const codex = {
      ...scriptedAgent('codex', { detect: detectedInstalled('0.40.0', '/opt/codex/bin/codex'), startSession: 'exec bash --norc' }),
      displayName: 'Codex CLI',
      catalog: { supportedModelTypes: ['openai'] },
    };
    desktop = await startRealDesktop(DESKTOP, [
      ...firstStartRoutes(),
      route('GET', '/v1/account', { body: { accountId: 'acc-1' } }),
      route('POST', '/v1/account/agents/state', { body: {} }),
      ...agentRoutes([codex]),
      route('GET', '/v1/model-types', { body: { items: [openai] } }),
      route('GET', '/v1/api-subscription/catalog', {
        body: {
          platformId: 'p-1',
          url: provider.url,
          groups: [{ id: 'g1', name: '官方渠道', groupType: 'openai', key: CHANNEL_KEY, multiplier: '1' }],
          models: [{ id: 'gpt-5', modelType: 'openai', groupIds: ['g1'] }],
          modelTypes: [openai],
        },
      }),
      // The first plan fails half-way; the next ones write the configuration.
      route('POST', '/v1/agents/codex/api-config', { body: { script: FAILS_AFTER_WRITING } }, { body: { script: WRITES_PARAMETERS } }),
    ]);
    session = desktop.session;
    configFile = join(desktop.home.dir, ...CONFIG_FILE);
    mkdirSync(join(desktop.home.dir, CONFIG_FILE[0]), { recursive: true });
    writeFileSync(configFile, 'model = "old"\n');
  });
  afterAll(async () => {
    await stopRealDesktop(desktop);
    await provider?.stop();
  });

  const invoke = (command: string, args: Record<string, unknown>) =>
    session.evaluate(([name, values]) => (window as any).__ORVANE_SHELL__.invoke(name, values), [command, args] as const);
  /** The text a command's failure reaches the page with. */
  const refusal = (call: Promise<unknown>) =>
    call.then(
      () => 'no failure',
      (error: Error) => JSON.parse(error.message.replace(/^page function failed: /, '')) as string,
    );
  const dialogText = (selector: string) =>
    session.execute<string | null>('return document.querySelector(`[role="dialog"] ${arguments[0]}`)?.textContent ?? null', [selector]);
  const routes = async () => (await invoke('routing_command', { action: 'routing_snapshot', value: { apiUrl: desktop!.platform.url } })) as any;

  /** Opens the dialog from the installed Agent's card once its channel shows. */
  async function openDialog(): Promise<void> {
    await waitForSignUp(session);
    await expect.poll(() => clickNamed(session, 'article[aria-label="Codex CLI"] button', '配置 API'), { timeout: 30_000 }).toBe(true);
    await expect.poll(() => dialogText('.route-candidate strong'), { timeout: 30_000 }).toBe('官方渠道');
  }

  it('a plan script that fails rolls its file back, commits no route and shows the error', async () => {
    await openDialog();
    await expect.poll(() => clickNamed(session, '[role="dialog"] button', '应用配置')).toBe(true);
    // The failure's text and its cause: the plan script's exit status.
    await expect.poll(() => dialogText('[role="alert"]'), { timeout: 30_000 }).toBe('API 配置脚本执行失败：脚本以退出状态 1 结束');
    expect(readFileSync(configFile, 'utf8')).toBe('model = "old"\n');
    const snapshot = await routes();
    expect(snapshot.active?.codex).toBeUndefined();
    expect(snapshot.plans ?? []).toEqual([]);
    expect(await invoke('agent_api_proxy_status', { agent: 'codex' })).toMatchObject({ running: false });
  });

  it('applying routes the Agent through the daemon router to the channel with its key', async () => {
    // The dialog of the failed try is still open: apply again (a prepared transaction left behind would refuse it).
    await expect.poll(() => clickNamed(session, '[role="dialog"] button', '应用配置')).toBe(true);
    await expect.poll(() => session.execute<boolean>('return document.querySelector(\'[role="dialog"]\') === null'), { timeout: 30_000 }).toBe(true);
    const parameters = JSON.parse(readFileSync(configFile, 'utf8'));
    expect(parameters).toMatchObject({ agentId: 'codex', connectionMode: 'routed', modelType: 'openai', models: ['gpt-5'] });
    expect(parameters.baseUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/agents\/codex$/);
    expect(parameters.baseUrl).not.toContain(':60011/');
    expect((await routes()).active).toEqual({ codex: 'openai' });
    // The plan was asked for this machine as the real desktop describes it, and the detected version.
    const asked = desktop!.platform.requests().filter((r) => r.method === 'POST' && r.path === '/v1/agents/codex/api-config');
    expect(asked.map((r) => JSON.parse(r.body))).toEqual([
      { platform: 'linux', subPlatform: 'x64', agentVersion: '0.40.0', modelType: 'openai' },
      { platform: 'linux', subPlatform: 'x64', agentVersion: '0.40.0', modelType: 'openai' },
    ]);

    const answer = await fetch(`${parameters.baseUrl}/v1/responses`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${parameters.apiKey}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: 'gpt-5', input: 'hi' }),
    });
    expect(answer.status).toBe(200);
    const upstream = provider!.requests().filter((r) => r.path === '/v1/responses');
    expect(upstream).toHaveLength(1);
    expect(upstream[0].headers.authorization).toBe(`Bearer ${CHANNEL_KEY}`);
  });

  it("the daemon's refusals reach the dialog and the page as its own text", async () => {
    // The service stops serving the catalog: applying a platform channel
    // refreshes it first, and the daemon refuses that refresh.
    const refused = 'platform catalog returned status 500; cache retained';
    await desktop!.platform.setRoutes([route('GET', '/v1/api-subscription/catalog', { status: 500, body: { error: 'down' } })]);
    await openDialog();
    await expect.poll(() => clickNamed(session, '[role="dialog"] button', '应用配置')).toBe(true);
    await expect.poll(() => dialogText('[role="alert"]'), { timeout: 30_000 }).toBe(refused);
    expect(await refusal(invoke('api_catalog_refresh', { apiUrl: desktop!.platform.url }))).toBe(refused);
    // A routing action the daemon refuses, and an unknown task.
    expect(await refusal(invoke('routing_command', { action: 'routing_verify', value: { plan: { agentId: '' } } }))).toBe('请选择要配置的 Agent');
    expect(await refusal(invoke('agent_task_status', { taskId: 'task-unknown' }))).toBe('task not found');
  });
});

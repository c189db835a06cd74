import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';

type Modules = {
  account: typeof import('../platform/account_session');
  apply: typeof import('./apply_route');
  actions: typeof import('./routing_actions');
};

const PLAN = { agentId: 'codex', modelType: 'openai', connectionMode: 'routed', script: 'echo hi', interpreter: 'shell' };

/** What the transaction sent, in order: commands and routing actions with what they carried. */
function sequence(shell: StubShell): string[] {
  return shell.calls
    .filter((call) => ['routing_command', 'execute_api_config_script', 'finish_api_config_script'].includes(call.command))
    .map((call) => {
      if (call.command === 'routing_command') return String(call.args?.action);
      if (call.command === 'finish_api_config_script') return `finish:${String(call.args?.commit)}`;
      return 'script';
    });
}

describe('applying a route configuration as one transaction', () => {
  let shell: StubShell;
  let m: Modules;
  let changes: number;
  const countChange = () => (changes += 1);

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    shell = new StubShell().install();
    shell.platformApiUrl = 'https://platform.test';
    m = {
      account: await import('../platform/account_session'),
      apply: await import('./apply_route'),
      actions: await import('./routing_actions'),
    };
    await m.account.adoptAccountSession({ accountId: 'acc-1', email: 'a@example.test', accessToken: 't-1', expiresAt: Date.now() + 3_600_000 });
    changes = 0;
    window.addEventListener('orvane-api-subscription-cache-changed', countChange);
  });
  afterEach(() => {
    window.removeEventListener('orvane-api-subscription-cache-changed', countChange);
    removeShell();
  });

  /** Scripts the desktop: routing actions and commands listed in `failing` reject with their name. */
  const script = (failing: string[] = [], duringScript?: () => Promise<void>) => {
    shell.answer('routing_command', (args) => {
      const action = String(args?.action);
      if (failing.includes(action)) throw `${action} 失败`;
      return action === 'routing_prepare' ? { token: 'tok-1', parameters: { port: 60011, agent: 'codex' } } : null;
    });
    shell.answer('execute_api_config_script', async () => {
      await duringScript?.();
      if (failing.includes('script')) throw '脚本退出码 1';
      return { transactionId: 'tx-1' };
    });
    shell.answer('finish_api_config_script', (args) => {
      if (failing.includes(`finish:${String(args?.commit)}`)) throw '恢复失败';
      return null;
    });
  };

  it('prepares, runs the script with the prepared parameters, commits both sides and finishes', async () => {
    script();
    await m.apply.applyRouteConfiguration(PLAN);
    expect(sequence(shell)).toEqual(['routing_prepare', 'script', 'routing_commit', 'finish:true', 'routing_finish']);
    expect(shell.callsOf('routing_command')[0].args?.value).toEqual({ apiUrl: 'https://platform.test', plan: PLAN });
    expect(shell.callsOf('execute_api_config_script')[0].args).toEqual({
      request: { script: 'echo hi', interpreter: 'shell', parameters: { port: 60011, agent: 'codex' } },
    });
    expect(shell.callsOf('routing_command')[1].args?.value).toEqual({ apiUrl: 'https://platform.test', token: 'tok-1' });
    expect(shell.callsOf('finish_api_config_script')[0].args).toEqual({ transactionId: 'tx-1', commit: true });
    expect(changes).toBe(1);
    expect(m.apply.isApplying('codex')).toBe(false);
  });

  it.each([
    { name: 'prepare fails: nothing to roll back', failing: ['routing_prepare'], sent: ['routing_prepare'], error: 'routing_prepare 失败' },
    { name: 'script fails: only the route rolls back', failing: ['script'], sent: ['routing_prepare', 'script', 'routing_rollback'], error: '脚本退出码 1' },
    {
      name: 'commit fails: script and route roll back',
      failing: ['routing_commit'],
      sent: ['routing_prepare', 'script', 'routing_commit', 'finish:false', 'routing_rollback'],
      error: 'routing_commit 失败',
    },
    {
      name: 'finishing the script fails: both roll back',
      failing: ['finish:true'],
      sent: ['routing_prepare', 'script', 'routing_commit', 'finish:true', 'finish:false', 'routing_rollback'],
      error: '恢复失败',
    },
    {
      name: 'a failed route rollback is named as a partial rollback',
      failing: ['routing_commit', 'routing_rollback'],
      sent: ['routing_prepare', 'script', 'routing_commit', 'finish:false', 'routing_rollback'],
      error: '配置应用失败，部分恢复未完成，请重新应用配置',
    },
    {
      name: 'a failed script rollback is named as a partial rollback',
      failing: ['routing_commit', 'finish:false'],
      sent: ['routing_prepare', 'script', 'routing_commit', 'finish:false', 'routing_rollback'],
      error: '配置应用失败，部分恢复未完成，请重新应用配置',
    },
  ])('$name', async ({ failing, sent, error }) => {
    script(failing);
    const failure = await m.apply.applyRouteConfiguration(PLAN).then(() => null, (e: unknown) => e);
    expect(failure instanceof Error ? failure.message : failure).toBe(error);
    expect(sequence(shell)).toEqual(sent);
    expect(changes).toBe(0);
    expect(m.apply.isApplying('codex')).toBe(false);
  });

  it('rolls both sides back at the same time', async () => {
    script(['routing_commit']);
    const started: string[] = [];
    let releaseFinish!: () => void;
    shell.answer('finish_api_config_script', () => {
      started.push('finish');
      return new Promise<void>((resolve) => (releaseFinish = resolve));
    });
    shell.answer('routing_command', (args) => {
      if (args?.action === 'routing_commit') throw 'routing_commit 失败';
      if (args?.action === 'routing_rollback') started.push('rollback');
      return args?.action === 'routing_prepare' ? { token: 'tok-1', parameters: {} } : null;
    });
    const run = m.apply.applyRouteConfiguration(PLAN).catch(() => {});
    await vi.waitFor(() => expect(started).toEqual(['finish', 'rollback']));
    releaseFinish();
    await run;
  });

  it('cancels and rolls back both sides when the account changes during the script', async () => {
    script([], () => m.account.adoptAccountSession({ accountId: 'acc-2', email: 'b@example.test', accessToken: 't-2', expiresAt: Date.now() + 3_600_000 }));
    await expect(m.apply.applyRouteConfiguration(PLAN)).rejects.toThrow('账号已切换，已取消应用配置');
    expect(sequence(shell)).toEqual(['routing_prepare', 'script', 'finish:false', 'routing_rollback']);
  });

  it('keeps the configuration when only the route clean-up fails', async () => {
    script(['routing_finish']);
    await m.apply.applyRouteConfiguration(PLAN);
    expect(sequence(shell)).toEqual(['routing_prepare', 'script', 'routing_commit', 'finish:true', 'routing_finish']);
    expect(changes).toBe(1);
  });

  it('refuses a second apply for the same Agent while one runs, but not for another Agent', async () => {
    let release!: () => void;
    script([], () => new Promise<void>((resolve) => (release = resolve)));
    const first = m.apply.applyRouteConfiguration(PLAN);
    await vi.waitFor(() => expect(m.apply.isApplying('codex')).toBe(true));
    await expect(m.apply.applyRouteConfiguration(PLAN)).rejects.toThrow('该 Agent 正在应用配置');
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await first;
    expect(shell.callsOf('execute_api_config_script')).toHaveLength(1);
  });
});

describe('the configuration plan asked for this host', () => {
  it.each([
    ['linux-x64', 'amd64', { platform: 'linux', subPlatform: 'x64', interpreter: 'shell' }],
    ['linux-arm64', 'arm64', { platform: 'linux', subPlatform: 'arm64', interpreter: 'shell' }],
    ['Darwin', 'arm64', { platform: 'macos', subPlatform: 'arm64', interpreter: 'shell' }],
    ['windows-x64', 'amd64', { platform: 'windows', subPlatform: 'x64', interpreter: 'powershell' }],
    ['', '', { platform: 'windows', subPlatform: 'x64', interpreter: 'powershell' }],
  ])('%s / %s', async (platform, architecture, target) => {
    const { scriptTarget } = await import('./routing_actions');
    expect(scriptTarget(platform, architecture)).toEqual(target);
  });
});

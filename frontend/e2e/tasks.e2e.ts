import { afterEach, describe, expect, it } from 'vitest';
import { Rejection } from './fake_shell/fake_desktop';
import { startFakePlatform, type FakePlatform } from './fake_platform/fake_platform';
import { fakeMachine, platformRoutes, signIn } from './support/agents';
import { useApp, type HarnessPage } from './support/harness';

const line = (record: Record<string, unknown>) => JSON.stringify(record);

// A task log as the daemon writes it: JSON records, captured output with
// curl's progress meter, and noise.
const LOG = [
  line({ time: '2024-05-01T08:00:00', level: 'INFO', msg: 'published lifecycle script started', scriptSha256: 'ab' }),
  line({ time: '2024-05-01T08:00:01', level: 'INFO', msg: 'worker tunnel connected', workerHost: 'edge-1' }),
  line({ time: '2024-05-01T08:00:02', level: 'INFO', msg: 'workflow action method started', operation: 'install', methodNumber: 1, methodCount: 2, timeoutSeconds: 600 }),
  line({ stream: 'stderr', line: '  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current' }),
  line({ stream: 'stderr', line: ' 45 12.3M   45 5632k    0     0  2816k      0  0:00:04  0:00:02  0:00:02 2815k' }),
  line({ stream: 'stdout', line: '+ tar -xzf /home/dev/.cache/orvane/codex.tgz' }),
  line({ stream: 'stdout', line: 'unpacked to /home/dev/.local/share/codex from https://downloads.example.com/codex.tgz' }),
  'CategoryInfo          : NotSpecified: (:) [], RuntimeException',
  line({ time: '2024-05-01T08:00:09', level: 'WARN', msg: 'workflow action method failed', operation: 'install', methodNumber: 1, methodCount: 2, error: 'exit status 1', willTryNext: true }),
].join('\n');

const FORMATTED = [
  '08:00:02  INFO  开始第 1/2 种安装方式（单次最多等待 10 分钟）',
  '下载中 45%（5632k / 12.3M）',
  'unpacked to [本地路径] from [下载地址]',
  '08:00:09  WARN  第 1/2 种安装方式失败（退出码 1），即将尝试下一种方式',
].join('\n');

describe('the task center', () => {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });

  it('follows a running task through failed reads to its end, with its progress, live log and stop', async () => {
    platform = await startFakePlatform({
      routes: platformRoutes([{ agentId: 'codex', displayName: 'Codex CLI', capabilities: { supportedOperations: ['install'] } }]),
    });
    const createdAt = new Date(Date.now() - 65_000).toISOString();
    let readStatus!: () => void;
    const firstRead = new Promise<void>((resolve) => (readStatus = resolve));
    let answerCancel!: () => void;
    const cancelAnswered = new Promise<void>((resolve) => (answerCancel = resolve));
    app = await open({
      platformApiUrl: platform.url,
      beforeLoad: (page) => page.clock.install(),
      desktop: (d) => {
        signIn(d);
        fakeMachine(d, { codex: { status: 'not-installed' } });
        d.answer('agent_task_list', () => [
          { taskId: 'task-7', agentId: 'codex', operation: 'install', status: 'running', phase: 'preparing', progress: 20, message: '正在准备安装网络', createdAt, updatedAt: createdAt },
        ]);
        d.answer('agent_task_log', () => LOG);
        d.answer('agent_task_cancel', async () => {
          await cancelAnswered;
          return { ok: false, done: false, phase: 'cancelling', message: '正在停止' };
        });
        d.answerInTurn(
          'agent_task_status',
          async () => {
            await firstRead;
            return { done: false, phase: 'installing', progress: 40, message: '正在安装 Codex' };
          },
          new Rejection('后台任务服务未能就绪'),
          new Rejection('后台任务服务未能就绪'),
          { done: true, ok: true, phase: 'completed', progress: 100, message: '安装完成' },
        );
      },
    });
    const { page, desktop } = app;
    const strip = page.locator('.home-task-strip');
    await expect.poll(() => strip.locator('.task-strip-status').textContent()).toBe('正在准备');
    expect(await strip.locator('.task-strip-elapsed').textContent()).toMatch(/^01:[0-5]\d$/);

    await page.getByRole('button', { name: '查看后台任务，1 个正在运行' }).click();
    const center = page.getByRole('dialog', { name: '后台任务' });
    const card = center.locator('.task-detail-card');
    expect(await card.locator('.task-detail-message').textContent()).toBe('正在准备');
    readStatus();
    await card.locator('.task-detail-head').click();
    await expect.poll(() => center.locator('.task-log-output').textContent()).toBe(FORMATTED);
    expect(await center.locator('.task-log-toolbar > span').textContent()).toBe('实时日志 · 每秒更新');
    const progress = () => card.getByRole('progressbar').getAttribute('aria-valuenow');
    await expect.poll(progress).toBe('40');
    expect(await card.locator('.task-detail-labels').textContent()).toBe('安装 · 下载安装');
    // The log is read again while the task runs.
    const reads = desktop.callsOf('agent_task_log').length;
    await expect.poll(() => desktop.callsOf('agent_task_log').length).toBeGreaterThan(reads + 1);

    const stop = center.locator('.task-log-action.danger');
    await center.getByRole('button', { name: '停止任务' }).click();
    await expect.poll(() => stop.textContent()).toBe('停止中');
    expect(await stop.isDisabled()).toBe(true);
    expect(desktop.callsOf('agent_task_cancel').map((call) => call.args)).toEqual([{ taskId: 'task-7' }]);
    // The daemon took the stop without ending the task yet: it may be sent again.
    answerCancel();
    await expect.poll(() => stop.textContent()).toBe('继续停止');
    expect(await card.locator('.task-detail-message').textContent()).toBe('正在停止');
    expect(await card.locator('.task-detail-labels').textContent()).toBe('安装 · 停止中');

    // Two failed reads back off for 2 s and 4 s; the third read finds the task done.
    await expect.poll(() => desktop.callsOf('agent_task_status').length).toBe(2);
    await page.clock.fastForward(2_000);
    await expect.poll(() => desktop.callsOf('agent_task_status').length).toBe(3);
    await page.clock.fastForward(4_000);
    await expect.poll(() => desktop.callsOf('agent_task_status').length).toBe(4);
    await expect.poll(progress).toBe('100');
    expect(await center.locator('.task-log-toolbar > span').textContent()).toBe('完整任务日志');
    expect(await center.locator('.task-log-action.danger').count()).toBe(0);
    expect(await card.getAttribute('class')).toBe('task-detail-card is-completed is-expanded');
    expect(await page.getByRole('button', { name: '查看后台任务，0 个正在运行' }).count()).toBe(1);
    expect(await strip.count()).toBe(0);

    await page.keyboard.press('Escape');
    await expect.poll(() => center.count()).toBe(0);
  });
});

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { HarnessPage } from './support/harness';
import { session, useSessionsPage } from './support/sessions';

describe('the session manager', () => {
  const openSessions = useSessionsPage();

  const rowIds = (page: Page) => page.locator('.session-row').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-session-id')));
  const pageCalls = (a: HarnessPage) => a.desktop.callsOf('session_list_page').map((call) => call.args);

  it('loads 45 sessions in pages of 20 while scrolling, each row once', async () => {
    const all = Array.from({ length: 45 }, (_, i) => session(i + 1));
    const { page, app: a } = await openSessions(all);
    // The list is read at mount and once more shortly after; scrolling starts after both.
    await expect.poll(() => pageCalls(a).filter((args) => args.cursor === 0).length).toBe(2);
    await expect.poll(async () => (await rowIds(page)).length).toBe(20);
    for (let i = 0; i < 10 && (await rowIds(page)).length < 45; i += 1) {
      await page.locator('main.main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
      await page.waitForTimeout(150);
    }
    await expect.poll(async () => (await rowIds(page)).length).toBe(45);
    const ids = await rowIds(page);
    expect(new Set(ids).size).toBe(45);
    expect(ids[0]).toBe('s-045');
    const later = pageCalls(a).filter((args) => args.cursor !== 0);
    expect(later.map((args) => [args.cursor, args.pageSize])).toEqual([
      [20, 20],
      [40, 20],
    ]);
    expect(await page.locator('.session-list-sentinel').count()).toBe(0);
  });

  it('refreshes once more with the final query after typing during a slow refresh', async () => {
    const all = [session(1, { sessionName: 'alpha' }), session(2, { sessionName: 'abc 项目' }), session(3, { sessionName: 'beta' })];
    const { page, fake, app: a } = await openSessions(all);
    await expect.poll(() => pageCalls(a).length).toBe(2);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    fake.beforePage = async (args) => {
      if (args.query === 'a') await held;
    };
    const search = page.getByRole('searchbox', { name: '搜索会话' });
    await search.type('a');
    await expect.poll(() => pageCalls(a).length).toBe(3);
    await search.type('bc');
    await page.waitForTimeout(300);
    expect(pageCalls(a).length).toBe(3);
    release();
    await expect.poll(() => pageCalls(a).map((args) => args.query)).toEqual(['', '', 'a', 'abc']);
    await expect.poll(() => page.locator('.session-name').allTextContents()).toEqual(['abc 项目']);
    await page.waitForTimeout(300);
    expect(pageCalls(a).length).toBe(4);
  });

  it('stops all 7 running sessions with at most three stops at once', async () => {
    const all = [
      ...Array.from({ length: 7 }, (_, i) => session(i + 1, { status: 'running' })),
      session(8, { status: 'stopped' }),
      session(9, { status: 'running', agentId: 'codex' }),
    ];
    const opened = await openSessions(all);
    const { page, fake, app: a } = opened;
    fake.stopDelayMs = 120;
    await expect.poll(async () => (await rowIds(page)).length).toBe(9);
    await page.getByRole('button', { name: '停止所有' }).click();
    const dialog = page.getByRole('dialog', { name: '停止所有会话' });
    await expect.poll(() => dialog.locator('.modal-footer .muted').textContent()).toBe('已选 1 个 Agent · 7 个运行中会话');
    await dialog.getByRole('button', { name: '停止所选会话' }).click();
    await expect.poll(() => page.locator('.stop-all-status').textContent()).toBe('已停止 7 个会话');
    expect(fake.maxStopsInFlight).toBe(3);
    const stopped = a.desktop.callsOf('session_stop').map((call) => call.args.sessionId);
    expect(stopped.sort()).toEqual(['s-001', 's-002', 's-003', 's-004', 's-005', 's-006', 's-007']);
    expect(a.desktop.callsOf('session_stop')[0].args).toMatchObject({ platformApiUrl: opened.platform.url, accessToken: 'token-1' });
    await expect.poll(() => page.locator('.session-row .status-badge.running').count()).toBe(1);
  });

  it('asks before stopping a running session, and a started session shows its start time at once', async () => {
    const startedNow = String(Date.UTC(2026, 4, 1, 9, 30));
    const { page, app: a } = await openSessions([session(1, { status: 'running', sessionName: '运行中的会话', startedAt: startedNow })]);
    const row = page.locator('.session-row');
    await expect.poll(() => row.locator('.session-cell').nth(3).textContent()).toBe(new Date(Number(startedNow)).toLocaleString('zh-CN', { hour12: false }));

    await row.getByRole('button', { name: '停止', exact: true }).click();
    const confirm = page.getByRole('dialog', { name: '停止会话' });
    expect(await confirm.getByText('运行中的会话').count()).toBe(1);
    await confirm.getByRole('button', { name: '取消' }).click();
    expect(a.desktop.callsOf('session_stop')).toHaveLength(0);

    await row.getByRole('button', { name: '停止', exact: true }).click();
    await confirm.getByRole('button', { name: '停止会话' }).click();
    await expect.poll(() => a.desktop.callsOf('session_stop').map((call) => call.args.sessionId)).toEqual(['s-001']);
  });
});

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { HarnessPage } from './support/harness';
import { NO_SYSTEM_TERMINAL_TEXT } from '../src/settings/terminal_text';
import { base64, fromBase64, session, useSessionsPage } from './support/sessions';

describe('the terminal view', () => {
  const openSessions = useSessionsPage();

  async function openTerminal() {
    const opened = await openSessions([session(1, { status: 'running', sessionName: '终端会话' })]);
    await opened.page.locator('.session-row').getByRole('button', { name: '在应用内打开' }).click();
    await opened.page.locator('.session-xterm .xterm').waitFor();
    await expect.poll(() => opened.fake.streams.length).toBe(1);
    return opened;
  }

  const status = (page: Page) => page.locator('.session-workspace-status').textContent();
  const screen = (page: Page) => page.locator('.session-xterm .xterm-rows').innerText();
  const written = (a: HarnessPage) => a.desktop.callsOf('session_write').map((call) => fromBase64(String(call.args.data))).join('');

  // Every place that opens a session in a system terminal, with the button that does it.
  const placesToOpenOutside: [string, string, (page: Page) => Promise<void>][] = [
    [
      'the terminal view',
      '在系统终端打开',
      async (page) => {
        await page.locator('.session-row').getByRole('button', { name: '在应用内打开' }).click();
        await page.locator('.session-xterm .xterm').waitFor();
      },
    ],
    ['the session list', '在独立终端打开', (page) => page.locator('.session-row').waitFor()],
    [
      'the new-session dialog',
      '单独窗口打开',
      async (page) => {
        await page.locator('.page-header').getByRole('button', { name: '新建会话' }).click();
        await page.getByRole('dialog', { name: '新建会话' }).getByRole('button', { name: /Claude Code CLI/ }).click();
      },
    ],
    [
      'the new-session dialog over the workbench',
      '单独窗口打开',
      async (page) => {
        await page.getByRole('button', { name: 'AI工作台' }).first().click();
        await page.getByRole('article', { name: 'Claude Code CLI' }).getByRole('button', { name: '新建会话' }).click();
      },
    ],
  ];
  const installs: [string, { id: string; label: string }[], boolean][] = [
    ['no terminal program installed', [], true],
    ['a terminal program installed', [{ id: 'xterm', label: 'xterm' }], false],
  ];

  it.each(placesToOpenOutside.flatMap(([place, label, show]) => installs.map(([installed, options, disabled]) => [place, installed, label, show, options, disabled] as const)))(
    'opening in a system terminal from %s with %s',
    async (_place, _installed, label, show, options, disabled) => {
      const opened = await openSessions([session(1, { status: 'running', sessionName: '终端会话' })], {
        setUp: (machine, desktop) => {
          machine.routing = { plans: [{ agentId: 'claude-code', modelType: 'anthropic', categoryName: 'Claude' }], active: { 'claude-code': 'anthropic' } };
          machine.actions.start = () => ({ ok: true, session: session(2, { status: 'running' }) });
          desktop.answer('terminal_settings', () => ({ platform: 'linux', selected: options[0]?.id ?? '', options }));
        },
      });
      const { page, app: a } = opened;
      await show(page);
      const button = page.getByRole('button', { name: label, exact: true });
      await expect.poll(() => a.desktop.callsOf('terminal_settings').length).toBeGreaterThan(0);
      await expect.poll(() => button.isDisabled()).toBe(disabled);
      expect(await button.locator('xpath=..').getAttribute('title')).toBe(disabled ? NO_SYSTEM_TERMINAL_TEXT : null);
      const before = page.url();
      const streams = opened.fake.streams.length;
      await button.click({ force: true });
      if (disabled) {
        // Clicking where it sits asks the desktop nothing and leaves the page as it was.
        await page.waitForTimeout(300);
        expect(a.desktop.callsOf('session_open_system_terminal')).toHaveLength(0);
        expect(a.desktop.callsOf('agent_action').filter((call) => (call.args.request as { action?: string }).action === 'start')).toHaveLength(0);
        expect(opened.fake.streams).toHaveLength(streams);
        expect(page.url()).toBe(before);
        expect(await button.isVisible()).toBe(true);
      } else {
        await expect.poll(() => a.desktop.callsOf('session_open_system_terminal').map((call) => call.args.sessionId)).toEqual([label === '单独窗口打开' ? 's-002' : 's-001']);
      }
    },
  );

  it('finds a terminal program installed while the list was shown once the window has the focus again', async () => {
    let options: { id: string; label: string }[] = [];
    const { page } = await openSessions([session(1, { status: 'running' })], {
      setUp: (_machine, desktop) => {
        desktop.answer('terminal_settings', () => ({ platform: 'linux', selected: options[0]?.id ?? '', options }));
      },
    });
    const button = page.locator('.session-row').getByRole('button', { name: '在独立终端打开' });
    await expect.poll(() => button.isDisabled()).toBe(true);
    options = [{ id: 'xterm', label: 'xterm' }];
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => button.isDisabled()).toBe(false);
    expect(await button.locator('xpath=..').getAttribute('title')).toBeNull();
    expect(await button.getAttribute('title')).toBe('在独立终端打开');
  });

  it('writes output, sends typed keys in order once live, and scrolls locally on PageUp', async () => {
    const { page, fake, app: a } = await openTerminal();
    expect(await status(page)).toBe('Claude Code CLI · 正在连接');
    // Keys typed while connecting wait for the first output.
    await page.locator('.session-xterm').click();
    await page.keyboard.type('ab');
    await page.waitForTimeout(200);
    expect(a.desktop.callsOf('session_write')).toHaveLength(0);
    await fake.streams[0].push({ type: 'data', data: base64('hello\r\n') });
    await expect.poll(() => screen(page)).toContain('hello');
    expect(await status(page)).toBe('Claude Code CLI · 运行中');
    await expect.poll(() => written(a)).toBe('ab');

    await page.keyboard.type('ls');
    await page.keyboard.press('Enter');
    await expect.poll(() => written(a)).toBe('abls\r');
    for (const call of a.desktop.callsOf('session_write')) {
      expect(call.args.sessionId).toBe('s-001');
      expect(String(call.args.data)).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
    }

    const before = a.desktop.callsOf('session_write').length;
    await page.keyboard.press('PageUp');
    await page.keyboard.press('PageDown');
    await page.waitForTimeout(300);
    expect(a.desktop.callsOf('session_write')).toHaveLength(before);
    await page.keyboard.press('Control+PageUp');
    await expect.poll(() => written(a)).toBe('abls\r\x1b[5;5~');
  });

  it('goes on after output that makes xterm.js throw', async () => {
    const { page, fake } = await openTerminal();
    // An erase above the cursor at the last row of a terminal that never scrolled.
    await fake.streams[0].push({ type: 'data', data: base64('a\u{1F600}b\x1b[999;999H\x1b[1J\x1b[2;1Hsame write') });
    await fake.streams[0].push({ type: 'data', data: base64('\x1b[3;1Hnext write') });
    await expect.poll(() => screen(page)).toContain('next write');
    expect(await screen(page)).toContain('same write');
    if (process.env.ORVANE_SCREENSHOT_DIR) await page.screenshot({ path: `${process.env.ORVANE_SCREENSHOT_DIR}/terminal-after-throw.png` });
  });

  it('reconnects 800 ms after a transient error, and stops at a takeover', async () => {
    const { page, fake, app: a } = await openTerminal();
    await fake.streams[0].push({ type: 'data', data: base64('$ ') });
    await expect.poll(() => status(page)).toBe('Claude Code CLI · 运行中');

    await fake.streams[0].push({ type: 'error', message: 'dial tcp 127.0.0.1:4100: connection refused' });
    await expect.poll(() => status(page)).toBe('Claude Code CLI · 正在连接');
    await expect.poll(() => fake.streams.length).toBe(2);
    expect(fake.streams[1].startedAt - fake.streams[0].startedAt).toBeGreaterThanOrEqual(800);
    expect(a.desktop.callsOf('session_stream_close').map((call) => call.args.streamId)).toEqual(['stream-1']);
    // Events of the superseded stream are ignored.
    await fake.streams[0].push({ type: 'data', data: base64('stale') });
    await fake.streams[1].push({ type: 'data', data: base64('again') });
    await expect.poll(() => screen(page)).toContain('again');
    expect(await screen(page)).not.toContain('stale');

    await fake.streams[1].push({ type: 'error', message: '会话已在其他窗口打开' });
    await expect.poll(() => status(page)).toBe('Claude Code CLI · 已在其他窗口打开');
    expect(await page.locator('.session-terminal-error').textContent()).toBe('该会话已在其他窗口打开');
    await page.locator('.session-xterm').click();
    await page.keyboard.type('x');
    await page.waitForTimeout(1200);
    expect(fake.streams).toHaveLength(2);
    expect(a.desktop.callsOf('session_write')).toHaveLength(0);
    expect(a.desktop.diagnosticsLog).toEqual(
      expect.arrayContaining([expect.objectContaining({ operation: 'session-attach-app', errorClass: 'session_attach_failed', errorStage: 'stream', sessionId: 's-001' })]),
    );
  });

  it('sends the fitted size when the view is resized', async () => {
    const { page, app: a } = await openTerminal();
    const lastResize = () => a.desktop.callsOf('session_resize').at(-1)?.args as { cols: number; rows: number } | undefined;
    const renderedRows = () => page.locator('.session-xterm .xterm-rows > div').count();
    await expect.poll(async () => (await lastResize())?.rows === (await renderedRows())).toBe(true);
    const first = lastResize()!;
    await page.setViewportSize({ width: 900, height: 500 });
    await expect.poll(() => lastResize()!.cols).toBeLessThan(first.cols);
    await expect.poll(async () => lastResize()!.rows === (await renderedRows()) && lastResize()!.rows < first.rows).toBe(true);
    expect(a.desktop.callsOf('session_resize').every((call) => call.args.sessionId === 's-001')).toBe(true);
  });

  it('takes the portrait font size on a layout change and sends the new size', async () => {
    const { page, app: a } = await openTerminal();
    const lastResize = () => a.desktop.callsOf('session_resize').at(-1)?.args as { cols: number; rows: number } | undefined;
    const fontSize = () => page.locator('.session-xterm .xterm-rows').evaluate((rows) => getComputedStyle(rows).fontSize);
    await expect.poll(() => a.desktop.callsOf('session_resize').length).toBeGreaterThan(0);
    expect(await fontSize()).toBe('13px');
    const calls = a.desktop.callsOf('session_resize').length;
    await page.evaluate(() => {
      document.documentElement.dataset.layout = 'portrait';
      document.documentElement.dataset.presentationText = 'extra';
      window.dispatchEvent(new Event('orvane-display-layout'));
    });
    await expect.poll(fontSize).toBe('16px');
    await expect.poll(() => a.desktop.callsOf('session_resize').length).toBeGreaterThan(calls);
    const renderedRows = () => page.locator('.session-xterm .xterm-rows > div').count();
    await expect.poll(async () => lastResize()!.rows === (await renderedRows())).toBe(true);
  });
});

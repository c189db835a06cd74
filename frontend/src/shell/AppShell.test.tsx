import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeShell, StubShell } from '../test/stub_shell';
import { buttonLabelled, click, render, type Rendered } from '../test/render';
import type { NavigationItem, NavigationLoader } from './navigation';

type ShellModule = typeof import('./AppShell');

const item = (id: string, label: string, iconKey = 'book'): NavigationItem => ({ id, label, iconKey, url: `https://c.test/${id}`, sortOrder: 0 });

describe('the application shell', () => {
  let shell: StubShell;
  let AppShell: ShellModule['AppShell'];
  let page: Rendered | undefined;

  beforeEach(async () => {
    vi.resetModules();
    localStorage.clear();
    delete document.documentElement.dataset.layout;
    shell = new StubShell().install();
    shell.platformApiUrl = 'https://platform.test';
    ({ AppShell } = await import('./AppShell'));
  });
  afterEach(async () => {
    await page?.unmount();
    page = undefined;
    removeShell();
    vi.unstubAllGlobals();
  });

  const open = async (loadNavigation: NavigationLoader = async () => []) => {
    page = await render(<AppShell loadNavigation={loadNavigation} />);
    // jsdom's document never has focus: the page turns active on input.
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
    });
    return page.container;
  };
  const navLabels = (root: HTMLElement) => Array.from(root.querySelectorAll('.nav-item')).map((node) => node.getAttribute('aria-label'));

  it('lists content items after the main pages, never under a reserved id', async () => {
    const root = await open(async () => [item('guide', '使用指南'), item('agents', '伪装'), item('account', '伪装'), item('news', '动态', 'NEWS')]);
    await vi.waitFor(() => expect(navLabels(root)).toEqual(['AI工作台', '会话管理', '使用指南', '动态']));
    await click(buttonLabelled(root, '使用指南'));
    expect(root.querySelector('.nav-item.active')?.getAttribute('aria-label')).toBe('使用指南');
    expect(root.querySelector('main section[aria-label="使用指南"]')).not.toBeNull();
  });

  it('a failed navigation load offers a retry that loads again', async () => {
    let attempts = 0;
    const root = await open(async () => {
      attempts += 1;
      if (attempts === 1) throw new Error('内容导航暂时不可用');
      return [item('guide', '使用指南')];
    });
    await vi.waitFor(() => expect(buttonLabelled(root, '内容暂不可用，点击重试')).toBeDefined());
    expect(shell.callsOf('record_client_diagnostic')[0]?.args?.event).toMatchObject({
      operation: 'remote-navigation-load',
      errorClass: 'ui_operation_failed',
      errorStage: 'navigation',
    });
    await click(buttonLabelled(root, '内容暂不可用，点击重试'));
    await vi.waitFor(() => expect(navLabels(root)).toEqual(['AI工作台', '会话管理', '使用指南']));
  });

  it('signed out, the account row opens the sign-in dialog', async () => {
    const root = await open();
    expect(root.querySelector('.account-email')?.textContent).toBe('登录 Orvane');
    expect(root.querySelector('.avatar')?.textContent).toBe('·');
    await click(root.querySelector('.account-row')!);
    expect(document.querySelector('#sign-in-title')?.textContent).toBe('登录或注册');
    await click(buttonLabelled(document.body, '取消'));
    expect(document.querySelector('#sign-in-title')).toBeNull();
  });

  it('signed in, the row shows the address and leads to the settings', async () => {
    const account = await import('../platform/account_session');
    const root = await open();
    await act(() => account.adoptAccountSession({ accountId: 'a', email: 'zoe@example.test', accessToken: 't', expiresAt: Date.now() + 60_000 }));
    expect(root.querySelector('.account-email')?.textContent).toBe('zoe@example.test');
    expect(root.querySelector('.avatar')?.textContent).toBe('Z');
    await click(root.querySelector('.account-row')!);
    expect(root.querySelector('main section[aria-label="系统设置"]')).not.toBeNull();
  });

  it('the sessions preview shows the newest six sessions, and none without sessions', async () => {
    let sessions: unknown[] = [];
    shell.answer('session_list', () => sessions);
    const root = await open();
    const hover = async (x: number, y: number) => {
      await act(async () => {
        buttonLabelled(root, '会话管理')!.dispatchEvent(new MouseEvent('pointerover', { bubbles: true, clientX: x, clientY: y }));
      });
    };
    const leave = async () => {
      await act(async () => {
        buttonLabelled(root, '会话管理')!.dispatchEvent(new MouseEvent('pointerout', { bubbles: true, relatedTarget: document.body }));
      });
    };
    await hover(20, 0);
    await vi.waitFor(() => expect(shell.callsOf('session_list')).toHaveLength(1));
    expect(document.querySelector('.session-nav-preview')).toBeNull();
    await leave();

    sessions = Array.from({ length: 8 }, (_, i) => ({
      sessionId: `s${i}`,
      sessionName: `会话 ${i}`,
      status: i === 7 ? 'running' : 'stopped',
      startedAt: 1_000 * i,
    }));
    await new Promise((resolve) => setTimeout(resolve, 150));
    await hover(20, 0);
    await vi.waitFor(() => expect(document.querySelector('.session-nav-preview')).not.toBeNull());
    const preview = document.querySelector<HTMLElement>('.session-nav-preview')!;
    expect(preview.getAttribute('aria-label')).toBe('最近会话');
    expect(Array.from(preview.querySelectorAll('button')).map((b) => b.textContent)).toEqual(['会话 7', '会话 6', '会话 5', '会话 4', '会话 3', '会话 2']);
    expect(preview.querySelector('.status-dot.running')).not.toBeNull();
    expect([preview.style.left, preview.style.top]).toEqual(['34px', '8px']);
    await leave();
    await vi.waitFor(() => expect(document.querySelector('.session-nav-preview')).toBeNull());
  });

  it('in portrait the drawer is a modal the keyboard cannot leave', async () => {
    document.documentElement.dataset.layout = 'portrait';
    const root = await open(async () => [item('guide', '使用指南')]);
    expect(root.querySelector('.portrait-topbar .portrait-title')?.textContent).toBe('AI工作台');
    const menu = buttonLabelled(root, '打开导航菜单')!;
    menu.focus();
    await click(menu);
    const sidebar = root.querySelector('aside.sidebar')!;
    expect(sidebar.getAttribute('role')).toBe('dialog');
    expect(sidebar.getAttribute('aria-label')).toBe('导航菜单');
    expect(root.querySelector('main')?.hasAttribute('inert')).toBe(true);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('关闭导航菜单');

    const press = (key: string, shiftKey = false) =>
      act(async () => {
        document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
      });
    await press('Tab', true);
    expect(document.activeElement?.className).toBe('account-row');
    await press('Tab');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('关闭导航菜单');
    await press('Escape');
    expect(sidebar.getAttribute('role')).toBeNull();
    expect(root.querySelector('main')?.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(menu);

    await click(menu);
    await click(buttonLabelled(sidebar, '使用指南'));
    expect(sidebar.getAttribute('role')).toBeNull();
    expect(root.querySelector('.portrait-topbar .portrait-title')?.textContent).toBe('使用指南');
  });
});

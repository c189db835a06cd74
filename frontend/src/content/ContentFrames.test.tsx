import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonLabelled, click, render } from '../test/render';
import { LearningPageFrame, RemotePageFrame } from './ContentFrames';

describe('content frames while loading', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const failure = (container: HTMLElement) => container.querySelector('[role="alert"]')?.textContent ?? '';

  it.each([
    ['a content page', 12_000, <RemotePageFrame url="https://content.test/guide?a=1" title="指南" />],
    [
      'the learning page',
      15_000,
      <LearningPageFrame url="https://learn.test/" title="指南" accountKey="" signedIn={false} onRequestLogin={() => {}} onRequestBindEmail={() => {}} />,
    ],
  ])('%s fails after %i ms, and a reload makes a new frame and waits again', async (_name, limit, node) => {
    const view = await render(node);
    const frame = view.container.querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-forms allow-popups allow-scripts allow-same-origin');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(view.container.textContent).toContain('正在加载指南');
    await advance(limit - 1);
    expect(failure(view.container)).toBe('');
    await advance(1);
    expect(failure(view.container)).toContain('指南暂时无法打开，请检查网络后重试');

    await click(buttonLabelled(view.container, '重新加载'));
    expect(view.container.querySelector('iframe')).not.toBe(frame);
    expect(failure(view.container)).toBe('');
    await advance(limit);
    expect(failure(view.container)).toContain('指南暂时无法打开');
    await view.unmount();
  });

  it.each([
    ['http', 'http://content.test/'],
    ['credentials', 'https://user:secret@content.test/'],
    ['not a URL', 'https://'],
  ])('a URL with %s shows the unavailable page without a frame', async (_name, url) => {
    const view = await render(<RemotePageFrame url={url} title="指南" />);
    expect(view.container.querySelector('iframe')).toBeNull();
    expect(view.container.textContent).toContain('指南暂时不可用');
    expect(view.container.textContent).toContain('请稍后重新打开此页面。');
    await view.unmount();
  });

  it('the frame URLs carry embed=1, and the learning page the theme', async () => {
    document.documentElement.setAttribute('data-theme', 'light');
    const remote = await render(<RemotePageFrame url="https://content.test/guide?a=1&embed=0" title="指南" />);
    expect(remote.container.querySelector('iframe')!.getAttribute('src')).toBe('https://content.test/guide?a=1&embed=1');
    await remote.unmount();
    const learning = await render(
      <LearningPageFrame url="https://learn.test/x" title="学习" accountKey="" signedIn={false} onRequestLogin={() => {}} onRequestBindEmail={() => {}} />,
    );
    expect(learning.container.querySelector('iframe')!.getAttribute('src')).toBe('https://learn.test/x?embed=1&theme=light');
    await learning.unmount();
    document.documentElement.removeAttribute('data-theme');
  });
});

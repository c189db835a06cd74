import { afterAll, afterEach, describe, expect, it } from 'vitest';
import type { Frame } from 'playwright-core';
import { startFakePlatform, type FakePlatform, type ScenarioRoute } from './fake_platform/fake_platform';
import { platformRoutes, route, signIn } from './support/agents';
import { useApp, type HarnessPage } from './support/harness';
import { makeTestCertificate } from './support/test_certificate';

// The learning page and a content page on the fake platform's HTTPS origin
// (https://127.0.0.1:<port>); "localhost" on the same listener is a third
// origin that they navigate to.

const html = (script: string) => ({ headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: `<!doctype html><title>t</title><script>${script}</script>` });

// Records what the application posts, then greets it.
const LEARNING_PAGE = html(`
  window.received = [];
  addEventListener('message', (e) => { if (e.source === parent) received.push({ origin: e.origin, data: e.data }); });
  parent.postMessage({ source: 'orvane-learning', type: 'hello', protocol: 1 }, '*');
`);
// Another window at the learning page's own origin.
const NESTED_PAGE = html(`parent.parent.postMessage({ source: 'orvane-learning', type: 'openExternal', url: 'https://nested.test/' }, '*');`);
// A site the frames were navigated to.
const THIRD_ORIGIN_PAGE = html(`
  parent.postMessage({ source: 'orvane-learning', type: 'openExternal', url: 'https://third.test/learning' }, '*');
  parent.postMessage({ source: 'orvane-learning', type: 'getTicket', requestId: 'third' }, '*');
  parent.postMessage({ type: 'orvane-open-external-url', url: 'https://third.test/remote' }, '*');
  window.posted = true;
`);
const GUIDE_PAGE = html(`parent.postMessage({ type: 'orvane-open-external-url', url: 'http://guide.test/plain' }, '*');`);

const item = (id: string, url: string) => ({ id, label: id === 'learning' ? '学习中心' : '使用指南', iconKey: id, url, sortOrder: 1 });

describe('content pages in sandboxed frames', () => {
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

  const start = async (navigation: ScenarioRoute) => {
    platform = await startFakePlatform(
      {
        routes: platformRoutes(
          [],
          navigation,
          route('POST', '/v1/learning/tickets', { body: { ticket: 'ticket-1' } }),
          route('GET', '/learn', LEARNING_PAGE),
          route('GET', '/nested', NESTED_PAGE),
          route('GET', '/third', THIRD_ORIGIN_PAGE),
          route('GET', '/guide', GUIDE_PAGE),
        ),
      },
      { certificate },
    );
    app = await open({ platformApiUrl: platform.url, desktop: signIn });
    return app;
  };
  const thirdOrigin = () => platform!.url.replace('127.0.0.1', 'localhost');
  const frameAt = (path: string) => () => app!.page.frames().find((f) => new URL(f.url()).pathname === path);
  const received = (frame: Frame) => frame.evaluate(() => (window as any).received as { origin: string; data: Record<string, unknown> }[]);
  const ticketRequests = () => platform!.requests().filter((r) => r.method === 'POST' && r.path === '/v1/learning/tickets');

  it('the learning page is greeted, gets tickets, and is not heard from other windows or origins', async () => {
    const { page, desktop } = await start(route('GET', '/v1/content/navigation', { body: { items: [item('learning', '/learn'), item('guide', '/guide')] } }));
    await page.getByRole('button', { name: '学习中心' }).click();
    await expect.poll(frameAt('/learn')).toBeDefined();
    const learning = frameAt('/learn')()!;
    expect(new URL(learning.url()).search).toBe('?embed=1&theme=dark');
    const iframe = page.locator('iframe.content-frame');
    expect(await iframe.getAttribute('sandbox')).toBe('allow-forms allow-popups allow-scripts allow-same-origin');
    expect(await iframe.getAttribute('referrerpolicy')).toBe('no-referrer');

    const appOrigin = new URL(page.url()).origin;
    await expect.poll(async () => (await received(learning)).find((m) => m.data.type === 'ready')).toEqual({
      origin: appOrigin,
      data: { source: 'orvane-learning', type: 'ready', protocol: 1, capabilities: ['login', 'bindEmail', 'openExternal'], theme: 'dark', signedIn: true },
    });
    await page.getByRole('status').filter({ hasText: '正在加载' }).waitFor({ state: 'detached' });

    await learning.evaluate(() => parent.postMessage({ source: 'orvane-learning', type: 'getTicket', requestId: 'req-1' }, '*'));
    await expect.poll(async () => (await received(learning)).find((m) => m.data.type === 'ticket')?.data).toEqual({
      source: 'orvane-learning',
      type: 'ticket',
      requestId: 'req-1',
      ticket: 'ticket-1',
    });
    expect(ticketRequests().map((r) => r.headers.authorization)).toEqual(['Bearer token-1']);

    // Another window of the same origin, then the page itself: only the second opens a link.
    await learning.evaluate(() => {
      const nested = document.createElement('iframe');
      nested.src = '/nested';
      document.body.append(nested);
      return new Promise((resolve) => nested.addEventListener('load', resolve));
    });
    await learning.evaluate(() => parent.postMessage({ source: 'orvane-learning', type: 'openExternal', url: 'https://docs.test/a' }, '*'));
    await expect.poll(() => desktop.callsOf('open_external_url').length).toBe(1);
    expect(desktop.callsOf('open_external_url')[0].args).toEqual({ url: 'https://docs.test/a' });

    // The same frame window at a third origin.
    await learning.evaluate((url) => (location.href = url), `${thirdOrigin()}/third`);
    await expect.poll(async () => frameAt('/third')()?.evaluate(() => (window as any).posted === true).catch(() => false)).toBe(true);
    await learning.page().evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(desktop.callsOf('open_external_url')).toHaveLength(1);
    expect(ticketRequests()).toHaveLength(1);
  });

  it('a content page opens links through the desktop, but not once it was navigated to another origin', async () => {
    const { page, desktop } = await start(route('GET', '/v1/content/navigation', { body: { items: [item('guide', '/guide')] } }));
    await page.getByRole('button', { name: '使用指南' }).click();
    await expect.poll(() => desktop.callsOf('open_external_url').map((c) => c.args)).toEqual([{ url: 'http://guide.test/plain' }]);
    const guide = frameAt('/guide')()!;
    expect(new URL(guide.url()).search).toBe('?embed=1');

    await guide.evaluate((url) => (location.href = url), `${thirdOrigin()}/third`);
    await expect.poll(async () => frameAt('/third')()?.evaluate(() => (window as any).posted === true).catch(() => false)).toBe(true);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(desktop.callsOf('open_external_url')).toHaveLength(1);
  });

  it('one http item refuses the whole navigation answer', async () => {
    const { page } = await start(
      route('GET', '/v1/content/navigation', { body: { items: [item('guide', '/guide'), item('learning', 'http://127.0.0.1/learn')] } }),
    );
    await page.getByRole('button', { name: '内容暂不可用，点击重试' }).waitFor();
    expect(await page.getByRole('button', { name: '使用指南' }).count()).toBe(0);
    expect(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('orvane-navigation:')))).toEqual([]);
  });
});

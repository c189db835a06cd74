import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { jsonAnswer, stubPlatform } from '../test/platform_fetch';
import { removeShell, StubShell } from '../test/stub_shell';
import { loadNavigation, navigationCacheKey } from './content_navigation';
import { parseLearningMessage } from './learning_messages';

const BASE = 'https://platform.test';
const HOUR = 3_600_000;
const item = (id: string, url: string) => ({ id, label: id, iconKey: 'book', url, sortOrder: 1 });

describe('content navigation', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
  });
  const answer = (body: unknown, status = 200) => stubPlatform({ 'GET /v1/content/navigation': () => jsonAnswer(status, body) });
  const cache = (ageMs: number, items: unknown[]) =>
    localStorage.setItem(navigationCacheKey(BASE), JSON.stringify({ fetchedAt: Date.now() - ageMs, items }));

  it('keeps a valid answer with relative URLs made absolute against the base', async () => {
    const calls = answer({ items: [item('guide', '/guide'), item('learning', 'https://learn.test/a?b=1')] });
    const items = await loadNavigation(`${BASE}/`);
    expect(items.map((i) => i.url)).toEqual(['https://platform.test/guide', 'https://learn.test/a?b=1']);
    expect(calls[0].headers.authorization).toBeUndefined();
    expect(JSON.parse(localStorage.getItem(navigationCacheKey(BASE))!).items).toEqual(items);
  });

  it.each<[string, unknown, number, string]>([
    ['one http item', { items: [item('a', 'https://x.test/'), item('b', 'http://x.test/')] }, 200, '内容导航包含无效菜单，保留已有缓存'],
    ['an item with credentials', { items: [item('a', 'https://u:p@x.test/')] }, 200, '内容导航包含无效菜单，保留已有缓存'],
    ['an item without a number order', { items: [{ ...item('a', '/a'), sortOrder: '1' }] }, 200, '内容导航包含无效菜单，保留已有缓存'],
    ['items not a list', { items: {} }, 200, '内容导航响应格式无效'],
    ['an error answer', { error: { message: '维护中' } }, 503, '维护中'],
    ['an error answer without a message', {}, 500, '内容导航暂时不可用'],
  ])('%s keeps the fresh cache and fails without one', async (_name, body, status, text) => {
    answer(body, status);
    await expect(loadNavigation(BASE)).rejects.toThrow(text);
    cache(23 * HOUR, [item('old', 'https://platform.test/old'), item('bad', 'http://platform.test/')]);
    await expect(loadNavigation(BASE)).resolves.toEqual([item('old', 'https://platform.test/old')]);
    expect(JSON.parse(localStorage.getItem(navigationCacheKey(BASE))!).items).toHaveLength(2);
  });

  it('a cache of 25 hours is not used; an empty base asks nothing', async () => {
    const calls = answer({}, 500);
    cache(25 * HOUR, [item('old', 'https://platform.test/old')]);
    await expect(loadNavigation(BASE)).rejects.toThrow('内容导航暂时不可用');
    await expect(loadNavigation('')).resolves.toEqual([]);
    expect(calls).toHaveLength(1);
  });
});

describe('learning tickets', () => {
  type Account = typeof import('../platform/account_session');
  type Ticket = typeof import('./learning_ticket');
  let account: Account;
  let ticket: Ticket;
  beforeEach(async () => {
    vi.resetModules();
    new StubShell().install().platformApiUrl = BASE;
    account = await import('../platform/account_session');
    ticket = await import('./learning_ticket');
  });
  afterEach(() => {
    removeShell();
    vi.unstubAllGlobals();
  });
  const signIn = () =>
    account.adoptAccountSession({ accountId: 'acc-1', email: 'a@example.test', accessToken: 'tok', expiresAt: Date.now() + 60_000 });

  it.each<[string, () => Response | Promise<Response>, unknown]>([
    ['a ticket', () => jsonAnswer(200, { ticket: 't-1' }), { ticket: 't-1' }],
    ['a success without a ticket', () => jsonAnswer(200, { ticket: 5 }), { error: 'unavailable' }],
    ['401', () => jsonAnswer(401, {}), { error: 'signed_out' }],
    ['e-mail required', () => jsonAnswer(403, { error: { code: 'email_required' } }), { error: 'email_required' }],
    ['500', () => jsonAnswer(500, {}), { error: 'unavailable' }],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), { error: 'unavailable' }],
  ])('%s', async (_name, route, expected) => {
    const calls = stubPlatform({ 'POST /v1/learning/tickets': route, 'POST /v1/devices/register': () => jsonAnswer(200, {}) });
    await signIn();
    await expect(ticket.requestLearningTicket(BASE)).resolves.toEqual(expected);
    const [call] = calls.filter((c) => c.path === '/v1/learning/tickets');
    expect(call.headers.authorization).toBe('Bearer tok');
    expect(call.body).toBeUndefined();
  });

  it('signed out or without a base nothing is asked', async () => {
    const calls = stubPlatform({});
    await expect(ticket.requestLearningTicket(BASE)).resolves.toEqual({ error: 'signed_out' });
    expect(calls).toHaveLength(0);
  });
});

describe('learning messages from the frame', () => {
  const msg = (fields: Record<string, unknown>) => ({ source: 'orvane-learning', ...fields });
  it.each<[string, unknown, unknown]>([
    ['hello', msg({ type: 'hello', protocol: 1 }), { type: 'hello', protocol: 1 }],
    ['hello without a number protocol', msg({ type: 'hello', protocol: '1' }), null],
    ['getTicket', msg({ type: 'getTicket', requestId: 'a_Z-9' }), { type: 'getTicket', requestId: 'a_Z-9' }],
    ['getTicket with 64 characters', msg({ type: 'getTicket', requestId: 'x'.repeat(64) }), { type: 'getTicket', requestId: 'x'.repeat(64) }],
    ['getTicket with 65 characters', msg({ type: 'getTicket', requestId: 'x'.repeat(65) }), null],
    ['getTicket with a space', msg({ type: 'getTicket', requestId: 'a b' }), null],
    ['requestLogin', msg({ type: 'requestLogin' }), { type: 'requestLogin' }],
    ['requestBindEmail', msg({ type: 'requestBindEmail' }), { type: 'requestBindEmail' }],
    ['openExternal https in any case', msg({ type: 'openExternal', url: 'HTTPS://x.test/' }), { type: 'openExternal', url: 'HTTPS://x.test/' }],
    ['openExternal http', msg({ type: 'openExternal', url: 'http://x.test/' }), null],
    ['openExternal too long', msg({ type: 'openExternal', url: 'https://x.test/' + 'a'.repeat(2034) }), null],
    ['another source', { source: 'other', type: 'hello', protocol: 1 }, null],
    ['another type', msg({ type: 'ticket' }), null],
    ['not an object', 'hello', null],
  ])('%s', (_name, data, expected) => {
    expect(parseLearningMessage(data)).toEqual(expected);
  });
});

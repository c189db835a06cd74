import type { Page } from 'playwright-core';
import { afterEach } from 'vitest';
import { startFakePlatform, type FakePlatform, type ScenarioRoute } from '../fake_platform/fake_platform';
import type { CommandContext, FakeDesktop } from '../fake_shell/fake_desktop';
import { Rejection } from '../fake_shell/fake_desktop';
import { fakeMachine, platformRoutes, signIn, type CatalogEntry, type FakeMachine } from './agents';
import { useApp, type HarnessPage } from './harness';

// The desktop's session commands over an in-memory list: paging by offset
// as the desktop's `session_list_page` does, stops, and the in-window
// streams, whose channel the test pushes events on.

export type Session = Record<string, unknown> & { sessionId: string; status: string };

export const SESSION_AGENT: CatalogEntry = {
  agentId: 'claude-code',
  displayName: 'Claude Code CLI',
  sortOrder: 1,
  capabilities: { supportedOperations: ['install', 'startSession'], sessionManagement: true },
};

export function session(index: number, change: Partial<Session> = {}): Session {
  return {
    sessionId: `s-${String(index).padStart(3, '0')}`,
    sessionName: `会话 ${index}`,
    agentId: 'claude-code',
    workingDirectory: `/work/project-${index}`,
    status: 'stopped',
    startedAt: Date.UTC(2026, 0, 1) + index * 60_000,
    resumeSupported: true,
    nativeSessionId: `n-${index}`,
    nativeSessionState: 'confirmed',
    ...change,
  };
}

export interface Stream {
  sessionId: string;
  streamId: string;
  startedAt: number;
  push(message: unknown): Promise<boolean>;
}

const activity = (s: Session) => Math.max(Number(s.startedAt ?? 0), Number(s.stoppedAt ?? 0));

export class FakeSessions {
  sessions: Session[];
  readonly streams: Stream[] = [];
  /** Awaited before a page is answered (to hold a refresh). */
  beforePage: (args: Record<string, unknown>) => Promise<void> = async () => {};
  stopDelayMs = 0;
  stopsInFlight = 0;
  maxStopsInFlight = 0;

  constructor(desktop: FakeDesktop, sessions: Session[]) {
    this.sessions = sessions;
    desktop
      .answer('session_list', () => this.ordered())
      .answer('session_list_page', async (args) => {
        await this.beforePage(args);
        const query = String(args.query ?? '').toLowerCase();
        const matching = this.ordered().filter((s) =>
          ['sessionName', 'agentId', 'workingDirectory', 'nativeSessionId', 'status'].some((key) => String(s[key] ?? '').toLowerCase().includes(query)),
        );
        const size = Math.min(Math.max(Number(args.pageSize), 1), 100);
        const offset = Number(args.cursor ?? 0);
        const page = matching.slice(offset, offset + size);
        const hasMore = offset + size < matching.length;
        return { sessions: page, nextCursor: hasMore ? offset + size : 0, nextCursorKey: '', hasMore };
      })
      .answer('session_stop', async (args) => {
        this.stopsInFlight += 1;
        this.maxStopsInFlight = Math.max(this.maxStopsInFlight, this.stopsInFlight);
        await new Promise((resolve) => setTimeout(resolve, this.stopDelayMs));
        this.stopsInFlight -= 1;
        const found = this.sessions.find((s) => s.sessionId === args.sessionId);
        if (!found) throw new Rejection('会话不存在');
        Object.assign(found, { status: 'stopped', stoppedAt: new Date().toISOString() });
        return { ...found };
      })
      .answer('session_stream_start', (args, context: CommandContext) => {
        const streamId = `stream-${this.streams.length + 1}`;
        const channel = args.onEvent;
        this.streams.push({ sessionId: String(args.sessionId), streamId, startedAt: Date.now(), push: (message) => context.send(channel, message) });
        return streamId;
      });
  }

  ordered(): Session[] {
    return [...this.sessions].sort((a, b) => activity(b) - activity(a) || a.sessionId.localeCompare(b.sessionId));
  }
}

export const base64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
export const fromBase64 = (text: string) => Buffer.from(text, 'base64').toString('utf8');

export interface SessionsPage {
  page: Page;
  fake: FakeSessions;
  app: HarnessPage;
  platform: FakePlatform;
}

export interface SessionsPageOptions {
  /** Platform routes answered before the usual ones. */
  routes?: ScenarioRoute[];
  /** Further scripting of the fake desktop and machine before the page loads. */
  setUp?: (machine: FakeMachine, desktop: FakeDesktop) => void;
}

/**
 * A signed-in window with an installed session Agent and the given sessions,
 * on the session manager page; everything is closed after each test.
 */
export function useSessionsPage(): (sessions: Session[], options?: SessionsPageOptions) => Promise<SessionsPage> {
  const open = useApp();
  let app: HarnessPage | undefined;
  let platform: FakePlatform | undefined;
  afterEach(async () => {
    await app?.close();
    await platform?.stop();
    app = platform = undefined;
  });
  return async (sessions, options = {}) => {
    platform = await startFakePlatform({ routes: platformRoutes([SESSION_AGENT], ...(options.routes ?? [])) });
    let fake!: FakeSessions;
    app = await open({
      platformApiUrl: platform.url,
      desktop: (d) => {
        signIn(d);
        const machine = fakeMachine(d, { 'claude-code': { status: 'installed', version: '2.0.14', path: '/opt/claude' } });
        fake = new FakeSessions(d, sessions);
        options.setUp?.(machine, d);
      },
    });
    await app.page.getByRole('button', { name: '会话管理' }).first().click();
    return { page: app.page, fake, app, platform };
  };
}

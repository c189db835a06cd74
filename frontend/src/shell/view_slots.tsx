import type { ReactNode, RefObject } from 'react';
import type { AccountSession } from '../platform/account_session';
import type { SessionSummary } from '../sessions/session_order';
import type { NavigationItem } from './navigation';

// The views that fill the application shell, with what the shell hands
// them. Each view lives in its own module (workbench, session manager,
// content pages, settings, desktop update); until one is built its slot is
// an empty, labelled region, so the shell's navigation works throughout.

export interface SessionRequest {
  agent: string;
  key: number;
  session?: SessionSummary;
}

export interface WorkbenchViewProps {
  account: AccountSession | null;
  /** Runs the action at once when signed in; otherwise after a sign-in, or not at all. */
  requireAccount: (action: () => Promise<unknown> | unknown) => Promise<void>;
  openSessionRequest: (agent: string, session?: SessionSummary) => void;
}

export interface SessionManagerViewProps {
  viewKey: number;
  /** Only the new-session dialog over another page. */
  launcherOnly: boolean;
  request: SessionRequest | null;
  scrollArea: RefObject<HTMLElement | null>;
  onRequestHandled: (key: number) => void;
  onLaunchStarted: () => void;
  onLaunchOpened: (mode: 'app' | 'window') => void;
  onLaunchDismissed: () => void;
}

export interface ContentPageViewProps {
  item: NavigationItem;
  /** Account id, first 8 token characters and binding generation, joined by ":". */
  accountKey: string;
  signedIn: boolean;
  onRequestLogin: () => void;
  onRequestBindEmail: () => void;
}

export interface SettingsViewProps {
  email: string | null;
  bindEmailRequest: number;
  onBindEmailHandled: () => void;
  onEmailBound: (email: string) => void;
  onSignOut: () => Promise<void>;
}

function EmptyView({ label }: { label: string }) {
  return <section className="view" aria-label={label} />;
}

export function WorkbenchView(_props: WorkbenchViewProps) {
  return <EmptyView label="AI工作台" />;
}

export function SessionManagerView({ launcherOnly }: SessionManagerViewProps) {
  return launcherOnly ? null : <EmptyView label="会话管理" />;
}

export function ContentPageView({ item }: ContentPageViewProps) {
  return <EmptyView label={item.label} />;
}

export function SettingsView(_props: SettingsViewProps) {
  return <EmptyView label="系统设置" />;
}

/** Blocks the page while the desktop must be updated first. */
export function UpdateGate({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

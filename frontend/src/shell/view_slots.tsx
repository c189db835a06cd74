import type { ReactNode, RefObject } from 'react';
import type { SessionSummary } from '../sessions/session_order';
import type { WorkbenchAgent } from '../workbench/workbench_agent';
import type { NavigationItem } from './navigation';

// The views that fill the application shell, with what the shell hands
// them. Each view lives in its own module (session manager, content pages,
// settings, model configuration, desktop update); until one is built its
// slot is an empty, labelled region, so the shell's navigation works
// throughout.

export interface SessionRequest {
  agent: string;
  key: number;
  session?: SessionSummary;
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

export { SessionManagerView } from '../sessions/SessionManagerView';

export function ContentPageView({ item }: ContentPageViewProps) {
  return <EmptyView label={item.label} />;
}

export function SettingsView(_props: SettingsViewProps) {
  return <EmptyView label="系统设置" />;
}

export interface ModelConfigViewProps {
  agent: WorkbenchAgent;
  /** The installed version from the Agent's snapshot ("" when unknown). */
  installedVersion: string;
  onClose: () => void;
  /** A configuration was applied: the workbench reloads what it shows of the routes. */
  onSaved: () => void;
}

/** The model configuration dialog of an installed Agent, opened from its workbench card. */
export function ModelConfigView({ agent, onClose }: ModelConfigViewProps) {
  return (
    <div className="modal-backdrop">
      <section className="modal" role="dialog" aria-modal="true" aria-label={`配置 API · ${agent.name}`}>
        <footer className="modal-footer">
          <button type="button" className="button secondary" onClick={onClose}>
            关闭
          </button>
        </footer>
      </section>
    </div>
  );
}

/** The desktop update entry beside the workbench's title. */
export function DesktopUpdateEntry() {
  return null;
}

/** Blocks the page while the desktop must be updated first. */
export function UpdateGate({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

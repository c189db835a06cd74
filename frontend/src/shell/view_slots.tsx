import type { RefObject } from 'react';
import type { SessionSummary } from '../sessions/session_order';
import type { WorkbenchAgent } from '../workbench/workbench_agent';
import type { NavigationItem } from './navigation';

// The views that fill the application shell, with what the shell hands
// them. Each view lives in its own module (session manager, content pages,
// settings, model configuration, desktop update).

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

export { SessionManagerView } from '../sessions/SessionManagerView';

export { ContentPageView } from '../content/ContentPageView';

export { SettingsView } from '../settings/SettingsView';

export interface ModelConfigViewProps {
  agent: WorkbenchAgent;
  /** The installed version from the Agent's snapshot ("" when unknown). */
  installedVersion: string;
  onClose: () => void;
  /** A configuration was applied: the workbench reloads what it shows of the routes. */
  onSaved: () => void;
}

/** The model configuration dialog of an installed Agent, opened from its workbench card. */
export { ModelConfigDialog as ModelConfigView } from '../modelconfig/ModelConfigDialog';

export { DesktopUpdateEntry, UpdateGate } from '../update/UpdateGate';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { isDesktopShell } from '../bridge/shell';
import { loadNavigation as loadContentNavigation } from '../content/content_navigation';
import { uploadPendingDiagnostics } from '../diagnostics/pending_upload';
import { initAccountSession } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { ensureDeviceIdentity } from '../platform/device_identity';
import { installAccountAndDevice } from '../platform/services';
import { initTheme } from '../settings/appearance';
import { AppShell } from './AppShell';
import { restoreDisplayPreferences } from './display_layout';
import { ErrorBoundary } from './ErrorBoundary';
import type { NavigationLoader } from './navigation';
import { installWindowErrorReporting, reportRendererError } from './renderer_errors';
import { UpdateGate } from './view_slots';
import { installTooltips } from '../ui/tooltips';

/** Starts the page: display preferences, the React root, error reporting, then account and device in the background. */
export function startPage(root: HTMLElement, loadNavigation: NavigationLoader = loadContentNavigation): void {
  installAccountAndDevice();
  initTheme();
  void restoreDisplayPreferences().catch(() => {});
  if (isDesktopShell()) {
    void import('./window').then(({ keepWindowInWorkArea }) => keepWindowInWorkArea()).catch(() => {});
  }
  const reactRoot = createRoot(root);
  installWindowErrorReporting();
  installTooltips();
  reactRoot.render(
    <StrictMode>
      <ErrorBoundary>
        <UpdateGate>
          <AppShell loadNavigation={loadNavigation} />
        </UpdateGate>
      </ErrorBoundary>
    </StrictMode>,
  );
  void (async () => {
    await ensureDeviceIdentity();
    await initAccountSession();
    await uploadPendingDiagnostics(platformBaseUrl());
  })().catch((error: unknown) => reportRendererError(error, 'bootstrap-background'));
}

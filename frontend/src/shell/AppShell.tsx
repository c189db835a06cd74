import { useCallback, useEffect, useRef, useState } from 'react';
import { EmailBindingGate } from '../account/EmailBindingGate';
import { EmailSignInDialog } from '../account/EmailSignInDialog';
import { runWhileActive } from '../activity/page_activity';
import { reportUiFailure } from '../diagnostics/record';
import { currentAccount, initAccountSession, signOut, subscribeAccount, type AccountSession } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import type { SessionSummary } from '../sessions/session_order';
import { TaskButton } from '../tasks/TaskButton';
import { TaskCenter } from '../tasks/TaskCenter';
import { useFocusTrap } from '../ui/focus_trap';
import { setDisplayLayout } from './display_layout';
import { contentItems, pageTitle, RESERVED_PAGE_IDS, type NavigationItem, type NavigationLoader } from './navigation';
import { PortraitTopBar } from './PortraitTopBar';
import { SessionPreview, useSessionPreview } from './SessionPreview';
import { Sidebar } from './Sidebar';
import { useDisplayLayout } from './use_display_layout';
import { ContentPageView, SessionManagerView, SettingsView, type SessionRequest } from './view_slots';
import { useOperationalSettings } from '../workbench/operational_refresh';
import { startWorkbenchServices } from '../workbench/services';
import { startApiStateChecks, startSignedInRefresh } from '../modelconfig/services';
import { WorkbenchView } from '../workbench/WorkbenchView';

const NAVIGATION_REFRESH_MS = 5 * 60_000;

interface PendingSignIn {
  action: (() => Promise<unknown> | unknown) | null;
  settle: () => void;
}

export interface AppShellProps {
  loadNavigation: NavigationLoader;
}

/** The window's frame: sidebar, page switching, portrait header and drawer, sign-in and the e-mail gate. */
export function AppShell({ loadNavigation }: AppShellProps) {
  const [page, setPage] = useState('agents');
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [leavingPortrait, setLeavingPortrait] = useState(false);
  const [sessionsViewKey, setSessionsViewKey] = useState(0);
  const [sessionRequest, setSessionRequest] = useState<SessionRequest | null>(null);
  const [navigationItems, setNavigationItems] = useState<NavigationItem[]>([]);
  const [navigationFailed, setNavigationFailed] = useState(false);
  const [activeAccount, setActiveAccount] = useState<AccountSession | null>(() => currentAccount());
  const [signInOpen, setSignInOpen] = useState(false);
  const [bindEmailRequest, setBindEmailRequest] = useState(0);
  const [accountBindingGeneration, setAccountBindingGeneration] = useState(0);
  const operational = useOperationalSettings();
  const { layout } = useDisplayLayout();
  const portrait = layout === 'portrait';

  const sessionRequestKey = useRef(0);
  const pendingSignIn = useRef<PendingSignIn | null>(null);
  const sidebarRef = useRef<HTMLElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  const sessionsItemRef = useRef<HTMLButtonElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  const preview = useSessionPreview(!portrait);

  useEffect(() => subscribeAccount(setActiveAccount), []);
  useEffect(() => startWorkbenchServices(), []);
  useEffect(() => startSignedInRefresh(), []);
  const showsAgents = page === 'agents' || page === 'sessions';
  useEffect(() => (showsAgents ? startApiStateChecks() : undefined), [showsAgents]);

  const refreshNavigation = useCallback(async () => {
    setNavigationFailed(false);
    try {
      setNavigationItems(await loadNavigation(platformBaseUrl()));
    } catch (error) {
      void reportUiFailure('remote-navigation-load', error, { errorStage: 'navigation' });
      setNavigationItems([]);
      setNavigationFailed(true);
    }
  }, [loadNavigation]);
  useEffect(() => runWhileActive(refreshNavigation, NAVIGATION_REFRESH_MS), [refreshNavigation]);

  // The drawer never outlives the page or the layout it was opened on.
  useEffect(() => setDrawerOpen(false), [page, layout]);
  const drawerModal = portrait && drawerOpen;
  const closeDrawer = useCallback(() => setDrawerOpen(false), []);
  useFocusTrap(sidebarRef, { active: drawerModal, onEscape: closeDrawer, returnFocus: menuButtonRef });

  const selectPage = (next: string) => {
    setDrawerOpen(false);
    if (next === 'sessions') {
      preview.close();
      setSessionRequest(null);
      setSessionsViewKey((key) => key + 1);
    }
    setPage(next);
  };

  const openSessionRequest = useCallback((agent: string, session?: SessionSummary) => {
    sessionRequestKey.current += 1;
    setSessionRequest({ agent, key: sessionRequestKey.current, ...(session ? { session } : {}) });
  }, []);

  const requireAccount = useCallback(async (action: () => Promise<unknown> | unknown) => {
    if (currentAccount()) {
      await action();
      return;
    }
    pendingSignIn.current?.settle();
    await new Promise<void>((settle) => {
      pendingSignIn.current = { action, settle };
      setSignInOpen(true);
    });
  }, []);

  const onSignedIn = async (session: AccountSession) => {
    setActiveAccount(session);
    setSignInOpen(false);
    const pending = pendingSignIn.current;
    pendingSignIn.current = null;
    if (!pending) return;
    try {
      await pending.action?.();
    } catch {
      // the action reports its own failure
    } finally {
      pending.settle();
    }
  };

  const onSignInClosed = () => {
    setSignInOpen(false);
    const pending = pendingSignIn.current;
    pendingSignIn.current = null;
    pending?.settle();
  };

  const openSignIn = () => {
    pendingSignIn.current?.settle();
    pendingSignIn.current = null;
    setSignInOpen(true);
  };

  const onAccountRow = () => {
    if (activeAccount || portrait) {
      setDrawerOpen(false);
      setPage('account');
    } else {
      openSignIn();
    }
  };

  const leavePortrait = async () => {
    setLeavingPortrait(true);
    try {
      await setDisplayLayout('desktop');
    } catch {
      setPage('account');
    } finally {
      setLeavingPortrait(false);
    }
  };

  const dropRequest = (key?: number) =>
    setSessionRequest((request) => (request && (key === undefined || request.key === key) ? null : request));

  const raiseBindingGeneration = () => setAccountBindingGeneration((generation) => generation + 1);
  const contentItem = RESERVED_PAGE_IDS.has(page) ? undefined : contentItems(navigationItems).find((item) => item.id === page);
  const accountKey = [activeAccount?.accountId ?? '', activeAccount?.accessToken.slice(0, 8) ?? '', accountBindingGeneration].join(':');

  return (
    <EmailBindingGate
      required={operational.requireEmailBinding}
      emailBound={operational.emailBound}
      session={activeAccount}
      onBound={raiseBindingGeneration}
      onRetry={initAccountSession}
    >
      <div className="window">
        {portrait && (
          <PortraitTopBar
            title={pageTitle(page, navigationItems)}
            drawerOpen={drawerOpen}
            leaving={leavingPortrait}
            menuButtonRef={menuButtonRef}
            onOpenDrawer={() => setDrawerOpen(true)}
            onSettings={() => selectPage('account')}
            onLeavePortrait={() => void leavePortrait()}
          />
        )}
        <div className="body">
          {drawerModal && <button type="button" className="drawer-backdrop" aria-label="关闭导航菜单" tabIndex={-1} onClick={closeDrawer} />}
          <Sidebar
            ref={sidebarRef}
            page={page}
            portrait={portrait}
            collapsed={sidebarCollapsed}
            drawerOpen={drawerModal}
            navigationItems={navigationItems}
            navigationFailed={navigationFailed}
            account={activeAccount}
            sessionItemHandlers={preview.itemHandlers}
            sessionsItemRef={sessionsItemRef}
            onSelect={selectPage}
            onToggle={() => (portrait ? closeDrawer() : setSidebarCollapsed((collapsed) => !collapsed))}
            onRetryNavigation={() => void refreshNavigation()}
            onAccountRow={onAccountRow}
          />
          <main className="main" ref={mainRef} inert={drawerModal}>
            <TaskButton />
            {page === 'agents' && (
              <WorkbenchView account={activeAccount} requireAccount={requireAccount} openSessionRequest={openSessionRequest} onSignIn={openSignIn} />
            )}
            {(page === 'sessions' || sessionRequest !== null) && (
              <SessionManagerView
                key={sessionsViewKey}
                viewKey={sessionsViewKey}
                launcherOnly={page !== 'sessions'}
                request={sessionRequest}
                scrollArea={mainRef}
                onRequestHandled={(key) => dropRequest(key)}
                onLaunchStarted={() => {
                  dropRequest();
                  setPage('sessions');
                }}
                onLaunchOpened={(mode) => {
                  dropRequest();
                  if (mode === 'app') setPage('sessions');
                }}
                onLaunchDismissed={() => dropRequest()}
              />
            )}
            {contentItem && (
              <ContentPageView
                key={contentItem.id}
                item={contentItem}
                accountKey={accountKey}
                signedIn={activeAccount !== null}
                onRequestLogin={openSignIn}
                onRequestBindEmail={() => {
                  setPage('account');
                  setBindEmailRequest((request) => request + 1);
                }}
              />
            )}
            {page === 'account' && (
              <SettingsView
                email={activeAccount?.email ?? null}
                bindEmailRequest={bindEmailRequest}
                onBindEmailHandled={() => setBindEmailRequest(0)}
                onEmailBound={raiseBindingGeneration}
                onSignOut={() => signOut(platformBaseUrl())}
              />
            )}
            <TaskCenter />
            {signInOpen && <EmailSignInDialog baseUrl={platformBaseUrl()} onSuccess={(session) => void onSignedIn(session)} onClose={onSignInClosed} />}
          </main>
        </div>
      </div>
      <SessionPreview
        state={preview.state}
        sessionsItem={sessionsItemRef.current}
        onPointerEnter={preview.cancelClose}
        onLeave={preview.leave}
        onOpenSession={(session) => {
          preview.close();
          setPage('sessions');
          openSessionRequest(String(session.agentId ?? ''), session);
        }}
      />
    </EmailBindingGate>
  );
}

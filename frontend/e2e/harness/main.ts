// A page that exposes the page's bridge, diagnostics, activity, account and
// state-report modules to the browser tests, so they drive the built code
// through a real browser without a view on top.
import { invokeCommand } from '../../src/bridge/invoke';
import { isDesktopShell } from '../../src/bridge/shell';
import { runWhileActive } from '../../src/activity/page_activity';
import { recordPageDiagnostic, reportUiFailure } from '../../src/diagnostics/record';
import { uploadPendingDiagnostics } from '../../src/diagnostics/pending_upload';
import { provideAccountAndDevice } from '../../src/platform/account_device';
import { platformBaseUrl } from '../../src/platform/base_url';
import type { PageDiagnosticEvent } from '../../src/diagnostics/event';
import { initAccountSession } from '../../src/platform/account_session';
import { ensureDeviceIdentity } from '../../src/platform/device_identity';
import { installAccountAndDevice } from '../../src/platform/services';
import { flushAgentStateReports, queueAgentStateReport, type AgentStateReport } from '../../src/platform/state_reports';

type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown; isError: boolean };

async function outcome(run: () => Promise<unknown>): Promise<Outcome> {
  try {
    return { ok: true, value: await run() };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : error, isError: error instanceof Error };
  }
}

const stops = new Map<number, () => void>();
let nextRunner = 1;

const harness = {
  isDesktopShell,
  platformBaseUrl,
  invoke: (command: string, args?: Record<string, unknown>) => outcome(() => invokeCommand(command, args)),
  record: (event: PageDiagnosticEvent) => recordPageDiagnostic(platformBaseUrl(), event),
  reportUiFailure: (operation: string, message: string, fields: Record<string, unknown>) =>
    reportUiFailure(operation, new Error(message), fields),
  uploadPending: () => uploadPendingDiagnostics(platformBaseUrl()),
  /** A signed-in account stand-in until the account module provides the real one. */
  signIn(session: { accountId: string; accessToken: string; deviceId: string }) {
    provideAccountAndDevice({
      currentAccount: () => ({ ...session, email: `${session.accountId}@example.test`, expiresAt: Date.now() + 3_600_000 }),
      currentDeviceId: () => session.deviceId,
      registerDevice: async () => {},
    });
  },
  /** The real account session and device, restored as the page's start does it. */
  async startAccount() {
    installAccountAndDevice();
    await ensureDeviceIdentity();
    return initAccountSession();
  },
  queueReport: (report: AgentStateReport) => queueAgentStateReport(report),
  flushReports: () => flushAgentStateReports(),
  poll(command: string, intervalMs: number): number {
    const id = nextRunner++;
    stops.set(id, runWhileActive(() => invokeCommand(command).catch(() => {}), intervalMs));
    return id;
  },
  stopPolling(id: number) {
    stops.get(id)?.();
    stops.delete(id);
  },
};

(window as unknown as { __orvaneHarness: typeof harness }).__orvaneHarness = harness;
document.getElementById('root')!.textContent = 'harness ready';

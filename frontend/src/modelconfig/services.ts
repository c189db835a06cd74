import { runWhileActive } from '../activity/page_activity';
import { refreshApiCatalog } from '../catalog/api_catalog';
import { reportUiFailure } from '../diagnostics/record';
import { subscribeAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { catalogStore } from '../workbench/services';
import type { WorkbenchAgent } from '../workbench/workbench_agent';
import { ApiStateHolder, CHECK_INTERVAL_MS, type CheckedAgent } from './api_state';
import { refreshModelTypes } from './routing_actions';

// The window's API state of the Agents and the model categories and catalog
// refresh after sign-in.

const SIGNED_IN_REFRESH_MS = 5 * 60_000;

export const apiStates = new ApiStateHolder();

function checkedAgent(agent: WorkbenchAgent, installed: boolean): CheckedAgent {
  return { id: agent.id, installed, apiConfig: agent.capabilities?.apiConfig !== false };
}

function installedAgents(): CheckedAgent[] {
  const { catalog, snapshots } = catalogStore.state.get();
  return catalog.filter((agent) => snapshots[agent.id]?.status === 'installed').map((agent) => checkedAgent(agent, true));
}

/** A check right away, after the workbench applied a configuration of the Agent. */
export function recheckApiState(agentId: string): Promise<void> {
  const agent = catalogStore.agent(agentId);
  if (!agent) return Promise.resolve();
  const installed = catalogStore.state.get().snapshots[agentId]?.status === 'installed';
  return apiStates.check(checkedAgent(agent, installed), true).catch(() => {});
}

/**
 * Checks the installed Agents once and then every minute while the page is
 * active; the schedule starts over when the set of installed Agents changes.
 * Answers the stop function.
 */
export function startApiStateChecks(): () => void {
  let key: string | null = null;
  let stopSchedule = () => {};
  const update = () => {
    if (!apiStates.ready.get()) return;
    const next = installedAgents().map((agent) => `${agent.id}:${agent.apiConfig}`).join(',');
    if (next === key) return;
    key = next;
    stopSchedule();
    let first = true;
    stopSchedule = runWhileActive(() => {
      const agents = installedAgents();
      const due = first ? agents : agents.filter((agent) => !apiStates.isChecking(agent.id));
      first = false;
      return Promise.all(due.map((agent) => apiStates.check(agent, false).catch(() => {})));
    }, CHECK_INTERVAL_MS);
  };
  void apiStates.load().then(update, () => {});
  const unsubscribeCatalog = catalogStore.state.subscribe(update);
  const unsubscribeReady = apiStates.ready.subscribe(update);
  return () => {
    unsubscribeCatalog();
    unsubscribeReady();
    stopSchedule();
  };
}

/**
 * While signed in: the daemon's model categories and the account's API
 * catalog every five minutes until the catalog refresh has succeeded once for
 * this access token. Answers the stop function.
 */
export function startSignedInRefresh(): () => void {
  let token: string | null = null;
  let stopRuns = () => {};
  const unsubscribe = subscribeAccount((session) => {
    const next = session?.accessToken ?? null;
    if (next === token) return;
    token = next;
    stopRuns();
    stopRuns = () => {};
    if (next === null) return;
    let done = false;
    stopRuns = runWhileActive(async () => {
      if (done) return;
      await refreshModelTypes().catch((error) => reportUiFailure('agent-api-config-refresh', error, { errorStage: 'subscription' }));
      try {
        await refreshApiCatalog(platformBaseUrl());
        done = true;
      } catch (error) {
        void reportUiFailure('api-subscription-catalog-refresh', error, { errorStage: 'subscription' });
      }
    }, SIGNED_IN_REFRESH_MS);
  });
  return () => {
    unsubscribe();
    stopRuns();
  };
}

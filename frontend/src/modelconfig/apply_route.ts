import { runApiConfigScript } from '../catalog/agent_services';
import { announceApiSubscriptionChange } from '../catalog/api_catalog';
import type { RoutingPlan } from '../catalog/routing';
import { reportUiFailure } from '../diagnostics/record';
import { accountGeneration, currentAccount } from '../platform/account_session';
import { commitRoute, finishApiConfigScript, finishRoute, prepareRoute, rollbackRoute } from './routing_actions';

// Applying an Agent's model configuration changes two things that must agree:
// the Agent's files on this machine (a script inside a desktop transaction)
// and the daemon's route. Both are committed, or both are rolled back.

export const ALREADY_APPLYING_TEXT = '该 Agent 正在应用配置';
export const ACCOUNT_SWITCHED_TEXT = '账号已切换，已取消应用配置';
export const PARTIAL_ROLLBACK_TEXT = '配置应用失败，部分恢复未完成，请重新应用配置';

/** The Agents whose configuration is being applied, for every view of the page. */
const applying = new Set<string>();

export function isApplying(agentId: string): boolean {
  return applying.has(agentId);
}

export interface ApplicablePlan extends RoutingPlan {
  script: string;
  interpreter: string;
}

export async function applyRouteConfiguration(plan: ApplicablePlan): Promise<void> {
  if (applying.has(plan.agentId)) throw new Error(ALREADY_APPLYING_TEXT);
  applying.add(plan.agentId);
  const generation = accountGeneration();
  let token: string | undefined;
  let transactionId: string | undefined;
  try {
    try {
      const prepared = await prepareRoute(plan);
      token = String(prepared?.token ?? '');
      const parameters = prepared?.parameters ?? {};
      transactionId = (await runApiConfigScript(plan.script, plan.interpreter, parameters)).transactionId;
      // A session that lapsed meanwhile counts as a change of account.
      currentAccount();
      if (accountGeneration() !== generation) throw new Error(ACCOUNT_SWITCHED_TEXT);
      await commitRoute(token);
      await finishApiConfigScript(transactionId, true);
      transactionId = undefined;
    } catch (error) {
      await rollBack(transactionId, token, error);
    }
    try {
      await finishRoute(token!);
    } catch (error) {
      // The route is committed; a failed clean-up does not undo the configuration.
      void reportUiFailure('routing-finish', error, { agentId: plan.agentId });
    }
    announceApiSubscriptionChange();
  } finally {
    applying.delete(plan.agentId);
  }
}

/** Rolls both sides back at once; throws the original error, or the partial-rollback text when a rollback failed. */
async function rollBack(transactionId: string | undefined, token: string | undefined, cause: unknown): Promise<never> {
  const steps: Promise<unknown>[] = [];
  if (transactionId !== undefined) steps.push(finishApiConfigScript(transactionId, false));
  if (token !== undefined) steps.push(rollbackRoute(token));
  const results = await Promise.allSettled(steps);
  if (results.some((result) => result.status === 'rejected')) throw new Error(PARTIAL_ROLLBACK_TEXT);
  throw cause;
}

import { invokeCommand } from '../bridge/invoke';
import { isRecord } from '../diagnostics/text';
import { currentAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { currentDeviceId } from '../platform/device_identity';
import type { AgentTaskReply } from '../tasks/task_record';

export type AgentActionName = 'detect' | 'install' | 'upgrade' | 'uninstall' | 'start' | 'stop' | 'restart';

/** The fields every `agent_action` request carries, plus the action's own. */
export function agentActionRequest(agent: string, action: AgentActionName, extra: Record<string, unknown> = {}): Record<string, unknown> {
  const account = currentAccount();
  return {
    agent,
    action,
    platformApiUrl: platformBaseUrl(),
    ...(account ? { accessToken: account.accessToken, accountId: account.accountId } : {}),
    deviceId: currentDeviceId(),
    ...extra,
  };
}

export async function agentAction(agent: string, action: AgentActionName, extra: Record<string, unknown> = {}): Promise<AgentTaskReply> {
  const reply = await invokeCommand('agent_action', { request: agentActionRequest(agent, action, extra) });
  return isRecord(reply) ? (reply as AgentTaskReply) : {};
}

/** A reply that said not ok: its message is meant for the user. */
export class ReplyRefusal extends Error {}

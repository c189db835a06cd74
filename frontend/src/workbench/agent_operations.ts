import { acknowledgeAgentRestart } from '../catalog/routing';
import { reportUiFailure } from '../diagnostics/record';
import { errorText } from '../diagnostics/text';
import { requestOperationalRefresh } from '../platform/operational_settings';
import { queueAgentStateReport } from '../platform/state_reports';
import { operationWord, type AgentSnapshot, type AgentTaskReply, type TaskRecord } from '../tasks/task_record';
import { agentAction, ReplyRefusal } from './agent_requests';
import { catalogStore, taskStore, workbenchNotice } from './services';
import type { WorkbenchAgent } from './workbench_agent';

// What the workbench's buttons do: start, stop and restart an Agent, and
// start its install, upgrade or uninstall task behind the sign-in gate.

/** Runs the action at once when signed in; otherwise after a sign-in, or not at all. */
export type RequireAccount = (action: () => Promise<unknown> | unknown) => Promise<void>;

function refusalOf(reply: AgentTaskReply): ReplyRefusal {
  return new ReplyRefusal(reply.message ?? '');
}

/**
 * The sign-in gate around an action: a failure is reported, shown in the
 * notice and passed on to the caller.
 */
async function throughSignIn(requireAccount: RequireAccount, action: () => Promise<void>): Promise<void> {
  await requireAccount(async () => {
    try {
      await action();
    } catch (error) {
      void reportUiFailure('authenticated-action', error, { errorStage: 'action' });
      workbenchNotice.set(error instanceof ReplyRefusal && error.message !== '' ? error.message : '操作失败，请稍后重试');
      throw error;
    }
  });
}

function startedTask(agentId: string, operation: string, reply: AgentTaskReply, defaultMessage: string): TaskRecord {
  const now = new Date().toISOString();
  return {
    taskId: reply.taskId!,
    agentId,
    operation,
    status: 'running',
    phase: reply.phase || 'preparing',
    progress: typeof reply.progress === 'number' ? reply.progress : 0,
    message: reply.message || defaultMessage,
    createdAt: now,
    updatedAt: now,
  };
}

/** Refuses a second operation on an Agent whose task runs; answers whether one runs. */
function refusedForRunningTask(agentId: string): boolean {
  const running = taskStore.activeTaskOf(agentId);
  if (running) workbenchNotice.set(`${operationWord(running.operation)}任务正在进行，请等待完成`);
  return running !== undefined;
}

/** The install dialog's confirmation: starts the install task (after a sign-in when needed). */
export async function installAgent(agentId: string, requireAccount: RequireAccount): Promise<void> {
  if (refusedForRunningTask(agentId)) return;
  await throughSignIn(requireAccount, async () => {
    if (taskStore.activeTaskOf(agentId)) return;
    workbenchNotice.set('');
    const reply = await agentAction(agentId, 'install');
    if (reply.ok === false && !reply.taskId) throw refusalOf(reply);
    if (reply.taskId) {
      taskStore.add(startedTask(agentId, 'install', reply, '安装任务已开始'));
      return;
    }
    await catalogStore.refresh(true);
    requestOperationalRefresh();
  });
}

/** After the confirmation dialog: starts the upgrade or uninstall task. */
export async function upgradeOrUninstallAgent(agentId: string, action: 'upgrade' | 'uninstall', requireAccount: RequireAccount): Promise<void> {
  if (refusedForRunningTask(agentId)) return;
  await throughSignIn(requireAccount, async () => {
    if (taskStore.activeTaskOf(agentId)) {
      workbenchNotice.set('该 Agent 已有任务正在进行，请等待完成');
      return;
    }
    workbenchNotice.set('');
    const reply = await agentAction(agentId, action, { removeUserData: false });
    if (reply.ok === false && !reply.taskId) throw refusalOf(reply);
    if (reply.taskId) {
      taskStore.add(startedTask(agentId, action, reply, action === 'upgrade' ? '升级任务已开始' : '卸载任务已开始'));
      return;
    }
    await catalogStore.refresh(true);
  });
}

const RUNTIME_EVENTS = { start: 'launch', stop: 'stop', restart: 'restart' } as const;

/** Starts, stops or restarts a desktop Agent; failures go to the notice. */
export async function runAgentRuntime(agent: WorkbenchAgent, action: 'start' | 'stop' | 'restart', snapshot: AgentSnapshot | undefined): Promise<void> {
  workbenchNotice.set('');
  catalogStore.setBusy(agent.id, true);
  try {
    const reply = await agentAction(agent.id, action);
    if (reply.ok === false) throw refusalOf(reply);
    if (action !== 'stop') await acknowledgeAgentRestart(agent.id);
    const version = snapshot?.version ?? '';
    void queueAgentStateReport({
      agentId: agent.id,
      version,
      installPath: snapshot?.path ?? '',
      status: 'installed',
      event: { operation: RUNTIME_EVENTS[action], status: 'completed', toVersion: version },
    });
    await catalogStore.reloadRuntimes();
  } catch (error) {
    const operation = action === 'start' ? 'agent-runtime-start' : `agent-runtime-${action}`;
    void reportUiFailure(operation, error, { errorStage: 'runtime', agentId: agent.id });
    if (action === 'start') {
      workbenchNotice.set(error instanceof ReplyRefusal && error.message !== '' ? error.message : 'Agent 打开失败');
    } else {
      const text = errorText(error);
      workbenchNotice.set(text !== '' ? text : `Agent ${action === 'stop' ? '停止' : '重启'}失败`);
    }
  } finally {
    catalogStore.setBusy(agent.id, false);
  }
}

/** "新建会话" / "打开": a desktop Agent starts here, a session Agent in the session manager's dialog. */
export async function startAgent(agent: WorkbenchAgent, snapshot: AgentSnapshot | undefined, openSessionRequest: (agentId: string) => void): Promise<void> {
  workbenchNotice.set('');
  const capabilities = agent.capabilities;
  if (!capabilities) {
    workbenchNotice.set('当前 Agent 的运行配置尚未加载，请稍后重试');
    return;
  }
  const operations = capabilities.supportedOperations ?? [];
  if (capabilities.runtimeMode === 'desktop' || capabilities.sessionManagement === false) {
    if (!operations.includes('launchApp')) {
      workbenchNotice.set('当前平台尚未发布启动配置');
      return;
    }
    await runAgentRuntime(agent, 'start', snapshot);
    return;
  }
  if (!operations.includes('startSession')) {
    workbenchNotice.set('当前平台尚未发布会话启动配置');
    return;
  }
  openSessionRequest(agent.id);
}

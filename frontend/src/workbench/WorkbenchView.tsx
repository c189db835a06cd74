import './workbench.css';
import { useEffect, useState, type ReactNode } from 'react';
import { loadRoutingSnapshot } from '../catalog/routing';
import { firstRegisterFailure, isAccountInitialised, retryFirstRegister, type AccountSession } from '../platform/account_session';
import { failedTaskLogs, failureCauseText, isFailedTask, readFailedTaskLog } from '../tasks/failure_cause';
import { operationWord } from '../tasks/task_record';
import { SignInCall } from './SignInCall';
import type { SessionSummary } from '../sessions/session_order';
import { recheckApiState } from '../modelconfig/services';
import { DesktopUpdateEntry, ModelConfigView } from '../shell/view_slots';
import type { TaskRecord } from '../tasks/task_record';
import { useObservable } from '../ui/observable';
import { AgentCard, type CardFailure } from './AgentCard';
import { installAgent, runAgentRuntime, startAgent, upgradeOrUninstallAgent, type RequireAccount } from './agent_operations';
import { ConfirmDialog } from './ConfirmDialog';
import { InstallDialog } from './InstallDialog';
import { catalogStore, taskStore, workbenchNotice, workbenchRoutingSnapshot } from './services';
import { TaskStrip } from './TaskStrip';
import type { WorkbenchAgent } from './workbench_agent';

export interface WorkbenchViewProps {
  account: AccountSession | null;
  requireAccount: RequireAccount;
  openSessionRequest: (agent: string, session?: SessionSummary) => void;
  /** Opens the sign-in dialog. */
  onSignIn: () => void;
}

const STRIP_STATUSES = new Set(['running', 'cancelling', 'needs-reboot']);

/** The Agent's newest task that the workbench shows as a strip, if any. */
function stripTaskOf(tasks: readonly TaskRecord[], agentId: string): TaskRecord | undefined {
  return tasks
    .filter((task) => task.agentId === agentId && STRIP_STATUSES.has(task.status))
    .reduce<TaskRecord | undefined>((newest, task) => (!newest || task.createdAt > newest.createdAt ? task : newest), undefined);
}

/** The Agent's newest task of any status, if any. */
function newestTaskOf(tasks: readonly TaskRecord[], agentId: string): TaskRecord | undefined {
  return tasks
    .filter((task) => task.agentId === agentId)
    .reduce<TaskRecord | undefined>((newest, task) => (!newest || task.createdAt > newest.createdAt ? task : newest), undefined);
}

/**
 * The Agent's last task when it failed and still explains the card: a failed
 * install on a card that is not installed, a failed upgrade or uninstall on
 * an installed one.
 */
function failedTaskOf(tasks: readonly TaskRecord[], agentId: string, installed: boolean): TaskRecord | undefined {
  const task = newestTaskOf(tasks, agentId);
  if (!task || !isFailedTask(task)) return undefined;
  return (task.operation === 'install' || task.operation === '') !== installed ? task : undefined;
}

function Section({ title, line, children }: { title: string; line: string; children: ReactNode }) {
  return (
    <section className="home-section" aria-label={title}>
      <header className="home-section-header">
        <h2>{title}</h2>
        <p>{line}</p>
      </header>
      <div className="home-section-body">{children}</div>
    </section>
  );
}

/** The AI workbench: every Agent of the catalog with its state here, and what can be done with it. */
export function WorkbenchView({ account, requireAccount, openSessionRequest, onSignIn }: WorkbenchViewProps) {
  const { catalog, snapshots, loading, runtimes, busy } = useObservable(catalogStore.state);
  const taskMap = useObservable(taskStore.tasks);
  const routing = useObservable(workbenchRoutingSnapshot);
  const notice = useObservable(workbenchNotice);
  const failedLogs = useObservable(failedTaskLogs);
  const registerFailure = useObservable(firstRegisterFailure);
  const signedIn = account !== null;
  const [installing, setInstalling] = useState<WorkbenchAgent | null>(null);
  const [confirming, setConfirming] = useState<{ agent: WorkbenchAgent; action: 'upgrade' | 'uninstall' } | null>(null);
  const [configuring, setConfiguring] = useState<WorkbenchAgent | null>(null);
  const [openMenu, setOpenMenu] = useState<string | null>(null);

  // Showing the page refreshes what it shows (within the catalog's own 30 s rule).
  useEffect(() => {
    void catalogStore.refresh(false);
    void catalogStore.reloadRuntimes();
  }, []);

  const tasks = Object.values(taskMap);
  const strips = catalog.flatMap((agent) => {
    const task = stripTaskOf(tasks, agent.id);
    return task ? [{ agent, task }] : [];
  });
  const inStrip = new Set(strips.map(({ agent }) => agent.id));
  const rest = catalog.filter((agent) => !inStrip.has(agent.id));
  const status = (agent: WorkbenchAgent) => snapshots[agent.id]?.status;
  const detecting = rest.filter((agent) => status(agent) !== 'installed' && status(agent) !== 'not-installed');
  const installed = rest.filter((agent) => status(agent) === 'installed');
  const installable = rest.filter((agent) => status(agent) === 'not-installed');
  const failedTasks = Object.fromEntries(
    rest.flatMap((agent) => {
      const task = failedTaskOf(tasks, agent.id, status(agent) === 'installed');
      return task ? [[agent.id, task] as const] : [];
    }),
  );
  const failedIds = Object.values(failedTasks)
    .map((task) => task.taskId)
    .join(' ');
  useEffect(() => {
    for (const taskId of failedIds.split(' ')) if (taskId !== '') readFailedTaskLog(taskId);
  }, [failedIds]);
  const failureOf = (agent: WorkbenchAgent): CardFailure | undefined => {
    const task = failedTasks[agent.id];
    if (!task) return undefined;
    const word = operationWord(task.operation);
    return { title: task.status === 'interrupted' ? `${word}已中断` : `${word}失败`, cause: failureCauseText(task, failedLogs[task.taskId]) };
  };
  const retryFailure = (agent: WorkbenchAgent) => {
    const operation = failedTasks[agent.id]?.operation;
    if (operation === 'upgrade' || operation === 'uninstall') setConfirming({ agent, action: operation });
    else setInstalling(agent);
  };

  const openModelConfig = (agent: WorkbenchAgent) => {
    setOpenMenu(null);
    setConfiguring(agent);
  };

  const card = (agent: WorkbenchAgent) => (
    <AgentCard
      key={agent.id}
      agent={agent}
      snapshot={snapshots[agent.id]}
      runtime={runtimes[agent.id]}
      busy={busy[agent.id] === true}
      catalogLoading={loading}
      routing={routing}
      menuOpen={openMenu === agent.id}
      signedIn={signedIn}
      failure={failureOf(agent)}
      onSignIn={onSignIn}
      onRedetect={() => void catalogStore.refresh(true)}
      onRetryFailure={() => retryFailure(agent)}
      onShowFailureLog={() => {
        const task = failedTasks[agent.id];
        if (task) taskStore.showTask(task.taskId);
      }}
      onToggleMenu={() => setOpenMenu((open) => (open === agent.id ? null : agent.id))}
      onInstall={() => setInstalling(agent)}
      onStart={() => void startAgent(agent, snapshots[agent.id], openSessionRequest)}
      onStop={() => void runAgentRuntime(agent, 'stop', snapshots[agent.id])}
      onRestart={() => void runAgentRuntime(agent, 'restart', snapshots[agent.id])}
      onUpgrade={() => setConfirming({ agent, action: 'upgrade' })}
      onUninstall={() => setConfirming({ agent, action: 'uninstall' })}
      onModelConfig={() => openModelConfig(agent)}
    />
  );

  const installTask = installing ? taskStore.activeTaskOf(installing.id) : undefined;

  return (
    <div className="view workbench" aria-label="AI工作台">
      {notice !== '' && (
        <p className="info-strip error-strip" role="status">
          {notice}
        </p>
      )}
      <header className="home-hero">
        <div className="home-hero-title">
          <h1>我的 AI 工作台</h1>
          <DesktopUpdateEntry />
        </div>
        <p>一键安装、配置与订阅，让所有 Agent 共享 Token 额度。</p>
      </header>
      {!signedIn && isAccountInitialised() && <SignInCall failure={registerFailure} onSignIn={onSignIn} onRetry={retryFirstRegister} />}
      {strips.length > 0 && (
        <Section title="任务处理中" line={`${strips.length} 个 Agent 正在安装、升级或卸载`}>
          {strips.map(({ agent, task }) => (
            <TaskStrip
              key={task.taskId}
              task={task}
              name={agent.name}
              onStop={() => taskStore.stop(task.taskId)}
              onContinue={() => taskStore.continueAfterRestart(task.taskId)}
            />
          ))}
        </Section>
      )}
      {detecting.length > 0 && (
        <Section
          title={signedIn ? '检测中' : '待检测'}
          line={
            !signedIn
              ? '登录后 Orvane 会检测这些 Agent 在本机的状态'
              : detecting.some((agent) => snapshots[agent.id] === undefined)
                ? '正在确认本机 Agent 状态'
                : '检测没有完成，可在卡片上重新检测'
          }
        >
          {detecting.map(card)}
        </Section>
      )}
      {installed.length > 0 && (
        <Section title="已安装" line={`${installed.length} 个 Agent 已在本机就绪`}>
          {installed.map(card)}
        </Section>
      )}
      {installable.length > 0 && (
        <Section title="可安装" line="选择需要的 Agent，Orvane 会准备运行环境和依赖">
          {installable.map(card)}
        </Section>
      )}

      {installing && (
        <InstallDialog
          agentId={installing.id}
          name={installing.name}
          busy={installTask !== undefined}
          stopping={installTask?.status === 'cancelling'}
          onStop={installTask ? () => void taskStore.stop(installTask.taskId) : undefined}
          onConfirm={async () => {
            await installAgent(installing.id, requireAccount);
            setInstalling(null);
          }}
          onClose={() => setInstalling(null)}
        />
      )}
      {confirming && (
        <ConfirmDialog
          action={confirming.action}
          name={confirming.agent.name}
          onClose={() => setConfirming(null)}
          onConfirm={() => {
            const { agent, action } = confirming;
            setConfirming(null);
            void upgradeOrUninstallAgent(agent.id, action, requireAccount).catch(() => {});
          }}
        />
      )}
      {configuring && (
        <ModelConfigView
          agent={configuring}
          installedVersion={snapshots[configuring.id]?.version ?? ''}
          onClose={() => setConfiguring(null)}
          onSaved={() => {
            void recheckApiState(configuring.id);
            void loadRoutingSnapshot().then((snapshot) => workbenchRoutingSnapshot.set(snapshot), () => {});
          }}
        />
      )}
    </div>
  );
}

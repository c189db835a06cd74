import './workbench.css';
import { useEffect, useState, type ReactNode } from 'react';
import { loadRoutingSnapshot } from '../catalog/routing';
import type { AccountSession } from '../platform/account_session';
import type { SessionSummary } from '../sessions/session_order';
import { recheckApiState } from '../modelconfig/services';
import { DesktopUpdateEntry, ModelConfigView } from '../shell/view_slots';
import type { TaskRecord } from '../tasks/task_record';
import { useObservable } from '../ui/observable';
import { AgentCard } from './AgentCard';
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
}

const STRIP_STATUSES = new Set(['running', 'cancelling', 'needs-reboot']);

/** The Agent's newest task that the workbench shows as a strip, if any. */
function stripTaskOf(tasks: readonly TaskRecord[], agentId: string): TaskRecord | undefined {
  return tasks
    .filter((task) => task.agentId === agentId && STRIP_STATUSES.has(task.status))
    .reduce<TaskRecord | undefined>((newest, task) => (!newest || task.createdAt > newest.createdAt ? task : newest), undefined);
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
export function WorkbenchView({ requireAccount, openSessionRequest }: WorkbenchViewProps) {
  const { catalog, snapshots, loading, runtimes, busy } = useObservable(catalogStore.state);
  const taskMap = useObservable(taskStore.tasks);
  const routing = useObservable(workbenchRoutingSnapshot);
  const notice = useObservable(workbenchNotice);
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
        <Section title="检测中" line="正在确认本机 Agent 状态">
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

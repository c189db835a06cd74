import { useEffect, useRef } from 'react';
import { AlertCircle, Download, LogIn, Loader2, MoreHorizontal, Play, Settings, SlidersHorizontal } from 'lucide-react';
import type { RouteStatus, RoutingPlan, RoutingSnapshot } from '../catalog/routing';
import type { AgentSnapshot } from '../tasks/task_record';
import { AgentIcon } from './AgentIcon';
import type { DaemonRuntime } from './catalog_store';
import { isDefiniteStatus, versionChip, type WorkbenchAgent } from './workbench_agent';

export interface AgentCardActions {
  onInstall: () => void;
  onStart: () => void;
  onStop: () => void;
  onRestart: () => void;
  onUpgrade: () => void;
  onUninstall: () => void;
  onModelConfig: () => void;
  onToggleMenu: () => void;
  onSignIn: () => void;
  onRedetect: () => void;
  onRetryFailure: () => void;
  onShowFailureLog: () => void;
}

/** The last install, upgrade or uninstall of the Agent, when it failed. */
export interface CardFailure {
  title: string;
  cause: string;
}

export interface AgentCardProps extends AgentCardActions {
  agent: WorkbenchAgent;
  snapshot: AgentSnapshot | undefined;
  runtime: DaemonRuntime | undefined;
  busy: boolean;
  catalogLoading: boolean;
  routing: RoutingSnapshot;
  menuOpen: boolean;
  signedIn: boolean;
  failure?: CardFailure;
}

const RUNNING_RUNTIME = new Set(['starting', 'running', 'ready']);

function multiplierText(value: unknown): string {
  return typeof value === 'number' && Number.isFinite(value) ? `${value.toFixed(2)}×` : '';
}

/** One line about the model an installed Agent uses. */
export function modelSummary(plan: RoutingPlan, status: RouteStatus | undefined): string {
  const parts =
    plan.connectionMode === 'direct'
      ? ['手动配置', plan.categoryName ?? '', plan.mainModel ?? '']
      : [multiplierText(status?.preferred?.multiplier), plan.categoryName || plan.modelType || '', status?.preferred?.name ?? ''];
  return parts.filter((part) => part !== '').join(' · ');
}

/** The Agent's active plan in the routing snapshot, if any. */
export function activePlanOf(routing: RoutingSnapshot, agentId: string): RoutingPlan | undefined {
  const modelType = routing.active[agentId];
  return modelType === undefined ? undefined : routing.plans.find((plan) => plan.agentId === agentId && plan.modelType === modelType);
}

interface MenuItem {
  label: string;
  danger?: boolean;
  disabled: boolean;
  run: () => void;
}

function CardMenu({ items, onClose }: { items: MenuItem[]; onClose: () => void }) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (menu.current && !menu.current.parentElement?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [onClose]);
  return (
    <div className="agent-card-menu" role="menu" ref={menu}>
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className={item.danger ? 'danger' : undefined}
          disabled={item.disabled}
          onClick={item.run}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

/** A workbench card: the Agent, its state on this machine, and what can be done with it. */
export function AgentCard(props: AgentCardProps) {
  const { agent, snapshot, busy, routing } = props;
  const capabilities = agent.capabilities ?? {};
  const operations = capabilities.supportedOperations ?? [];
  const supports = (operation: string) => operations.includes(operation);
  const supportError = agent.runtimeSupportError;
  const installed = snapshot?.status === 'installed';
  const detecting = !isDefiniteStatus(snapshot?.status);
  const configurable = capabilities.apiConfig !== false;
  const compatible = agent.installCompatibility?.supported !== false && supportError === '';
  const installOffered = supports('install') && supportError === '';
  const activePlan = installed ? activePlanOf(routing, agent.id) : undefined;
  const routeStatus = installed && configurable ? routing.statuses[agent.id] : undefined;
  const modelPending = installed && configurable && !activePlan;
  const desktop = capabilities.runtimeMode === 'desktop';

  const issues: { text: string; action?: string; run?: () => void; spinner?: boolean }[] = [];
  const configure = props.onModelConfig;
  if (modelPending && props.signedIn) issues.push({ text: '选择模型，开始使用' });
  if (activePlan && configurable) issues.push({ text: modelSummary(activePlan, routeStatus), action: '切换', run: configure });
  if (routeStatus?.apiAlertStatus) issues.push({ text: '模型渠道不可用，请处理', action: '查看配置', run: configure });
  if (routeStatus?.configUpdateRequired) issues.push({ text: '模型配置更新失败，请重新应用配置' });
  if (routeStatus?.restartRequired) issues.push({ text: '模型配置已更新，下次启动 Agent 生效' });
  // Detection needs the platform's catalog: signed out it never starts, and a failed one says so.
  if (detecting && !props.signedIn) issues.push({ text: '需要登录' });
  else if (detecting && snapshot !== undefined) issues.push({ text: '未能确认本机状态', action: '重新检测', run: props.onRedetect });
  else if (detecting) issues.push({ text: '正在检测', spinner: true });

  const choose = (run: () => void) => () => {
    props.onToggleMenu();
    run();
  };
  const menuItems: MenuItem[] = [];
  const runtimeRunning = !capabilities.managedService || RUNNING_RUNTIME.has(props.runtime?.status ?? '');
  if (supports('stopApp') && capabilities.sessionManagement === false && desktop && runtimeRunning) {
    menuItems.push({ label: '停止', disabled: busy || supportError !== '', run: choose(props.onStop) });
  }
  if (supports('restartApp') && desktop && capabilities.sessionManagement !== true) {
    menuItems.push({ label: '重启', disabled: busy || supportError !== '', run: choose(props.onRestart) });
  }
  if (supports('upgrade')) menuItems.push({ label: '升级', disabled: !compatible, run: choose(props.onUpgrade) });
  if (supports('uninstall')) menuItems.push({ label: '卸载', danger: true, disabled: false, run: choose(props.onUninstall) });

  const startLabel = capabilities.sessionManagement === true ? '新建会话' : '打开';
  const installLabel = supportError !== '' ? '当前环境暂不支持' : !compatible ? '不支持该系统版本' : installOffered ? '一键安装' : '即将支持';
  const installTooltip = supports('install') ? supportError || (compatible ? '' : '当前系统或处理器架构没有可用安装包') : '当前平台尚未发布安装配置';

  return (
    <article className={`card ${installed ? 'agent-launch-card' : 'agent-discovery-card'}`} aria-label={agent.name}>
      <div className="agent-card-head">
        <AgentIcon agentId={agent.id} size={30} />
        <div className="agent-card-title">
          <h3>{agent.name}</h3>
          <p className="agent-publisher">{agent.publisher}</p>
        </div>
        {installed && snapshot?.version && (
          <span className="version-chip" title={snapshot.version}>
            {versionChip(snapshot.version)}
          </span>
        )}
        {installed && (
          <div className="agent-card-tools">
            {configurable && (
              <button type="button" className="icon-button" aria-label="配置 API" title="配置 API" onClick={props.onModelConfig}>
                <SlidersHorizontal size={16} aria-hidden="true" />
              </button>
            )}
            <button
              type="button"
              className="icon-button"
              aria-label="更多操作"
              title="更多操作"
              aria-haspopup="menu"
              aria-expanded={props.menuOpen}
              onClick={props.onToggleMenu}
            >
              <MoreHorizontal size={16} aria-hidden="true" />
            </button>
            {props.menuOpen && <CardMenu items={menuItems} onClose={props.onToggleMenu} />}
          </div>
        )}
      </div>
      {!installed && (
        <p className="agent-description" title={agent.description}>
          {agent.description}
        </p>
      )}
      {issues.length > 0 && (
        <ul className="agent-issues" aria-live="polite">
          {issues.map((issue) => (
            <li key={issue.text}>
              {issue.spinner && <Loader2 className="spin" size={12} aria-hidden="true" />}
              <span>{issue.text}</span>
              {issue.action && (
                <button type="button" className="link-button" onClick={issue.run}>
                  {issue.action}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {props.failure && (
        <div className="agent-failure" role="alert">
          <AlertCircle size={16} aria-hidden="true" />
          <div className="agent-failure-text">
            <strong>{props.failure.title}</strong>
            <span>{props.failure.cause}</span>
          </div>
          <div className="agent-failure-actions">
            <button type="button" className="button small" onClick={props.onRetryFailure}>
              重试
            </button>
            <button type="button" className="link-button" onClick={props.onShowFailureLog}>
              查看日志
            </button>
          </div>
        </div>
      )}
      <div className="agent-card-actions">
        {!props.signedIn && !installOffered ? (
          <button type="button" className="button primary wide" onClick={props.onSignIn}>
            <LogIn size={14} aria-hidden="true" />
            {installed ? '登录后使用' : '登录后安装'}
          </button>
        ) : installed ? (
          modelPending ? (
            <button type="button" className="button primary wide" onClick={props.onModelConfig}>
              <Settings size={14} aria-hidden="true" />
              选择模型
            </button>
          ) : supports('launchApp') || supports('startSession') ? (
            <button
              type="button"
              className="button primary wide"
              disabled={busy || supportError !== ''}
              title={supportError || startLabel}
              onClick={props.onStart}
            >
              {busy ? <Loader2 className="spin" size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
              {busy ? '正在打开…' : startLabel}
            </button>
          ) : null
        ) : (
          <button
            type="button"
            className="button primary wide"
            disabled={props.catalogLoading || detecting || !installOffered || !compatible}
            title={installTooltip || undefined}
            onClick={props.onInstall}
          >
            <Download size={14} aria-hidden="true" />
            {installLabel}
          </button>
        )}
      </div>
    </article>
  );
}

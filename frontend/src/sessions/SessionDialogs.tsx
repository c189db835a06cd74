import { useEffect, useState } from 'react';
import { NO_SYSTEM_TERMINAL_TEXT } from '../settings/terminal_availability';
import { AgentIcon } from '../workbench/AgentIcon';
import type { WorkbenchAgent } from '../workbench/workbench_agent';
import { Modal } from './Modal';
import type { PermissionOption } from './permission_options';
import type { RecoveryCandidate } from './session_commands';
import type { SessionRecord } from './session_record';
import { directoryLabel, sessionErrorText } from './session_text';
import { listSessionPage } from './session_commands';
import { readAllSessions } from './stop_all';

// The session manager's dialogs and its launch progress card.

export interface StopAllDialogProps {
  agents: readonly WorkbenchAgent[];
  onStop: (agentIds: string[]) => void;
  onClose: () => void;
}

export function StopAllDialog({ agents, onStop, onClose }: StopAllDialogProps) {
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(agents.map((agent) => agent.id)));
  const [sessions, setSessions] = useState<SessionRecord[] | null>(null);
  const [error, setError] = useState('');
  const [reading, setReading] = useState(0);

  useEffect(() => {
    let current = true;
    setSessions(null);
    setError('');
    readAllSessions(listSessionPage).then(
      (all) => current && setSessions(all),
      (failure) => current && setError(sessionErrorText(failure, '读取会话失败，请重试')),
    );
    return () => {
      current = false;
    };
  }, [reading]);

  const runningOf = (agentId: string) => sessions?.filter((session) => session.agentId === agentId && session.status === 'running').length ?? 0;
  const loading = sessions === null && error === '';
  const allChosen = agents.length > 0 && agents.every((agent) => chosen.has(agent.id));
  const runningChosen = agents.filter((agent) => chosen.has(agent.id)).reduce((sum, agent) => sum + runningOf(agent.id), 0);
  const toggle = (agentId: string) =>
    setChosen((previous) => {
      const next = new Set(previous);
      if (next.has(agentId)) next.delete(agentId);
      else next.add(agentId);
      return next;
    });

  return (
    <Modal label="停止所有会话" eyebrow="会话管理" title="停止所有会话" onClose={onClose} className="stop-all-modal">
      <p className="modal-body">停止所选 CLI Agent 由 Orvane 管理的全部运行中会话，包括独立终端中打开的会话。会话记录会保留。</p>
      <div className="stop-all-heading">
        <span>选择 Agent</span>
        <button type="button" className="button link" onClick={() => setChosen(allChosen ? new Set() : new Set(agents.map((agent) => agent.id)))}>
          {allChosen ? '取消全选' : '全选'}
        </button>
      </div>
      {agents.length === 0 && <p className="modal-body">暂无可管理会话的 CLI Agent</p>}
      <ul className="stop-all-agents">
        {agents.map((agent) => (
          <li key={agent.id}>
            <label>
              <input type="checkbox" checked={chosen.has(agent.id)} onChange={() => toggle(agent.id)} />
              <AgentIcon agentId={agent.id} size={28} />
              <span>{agent.name}</span>
              <span className="muted">{loading ? '正在读取会话…' : error !== '' ? '会话数量暂不可用' : `${runningOf(agent.id)} 个运行中会话`}</span>
            </label>
          </li>
        ))}
      </ul>
      {loading && <p className="modal-body muted">正在读取全部会话…</p>}
      {error !== '' && (
        <p className="info-strip error-strip">
          {error}
          <button type="button" className="button link" onClick={() => setReading((count) => count + 1)}>
            重新读取
          </button>
        </p>
      )}
      <footer className="modal-footer">
        <span className="muted">
          已选 {chosen.size} 个 Agent{sessions !== null && error === '' ? ` · ${runningChosen} 个运行中会话` : ''}
        </span>
        <button type="button" className="button secondary" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          className="button danger"
          disabled={loading || error !== '' || chosen.size === 0 || runningChosen === 0}
          onClick={() => onStop(agents.filter((agent) => chosen.has(agent.id)).map((agent) => agent.id))}
        >
          停止所选会话
        </button>
      </footer>
    </Modal>
  );
}

export interface RenameDialogProps {
  draft: string;
  busy: boolean;
  errorText: string;
  onDraft: (draft: string) => void;
  onSave: () => void;
  onClose: () => void;
}

export function RenameDialog({ draft, busy, errorText, onDraft, onSave, onClose }: RenameDialogProps) {
  return (
    <Modal label="修改会话名称" eyebrow="会话管理" title="修改会话名称" closable={!busy} onClose={onClose}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          onSave();
        }}
      >
        <p className="modal-body">只修改显示名称，不影响 Agent 原生会话和工作目录。</p>
        <label className="field">
          <span>会话名称</span>
          <input value={draft} maxLength={120} placeholder="输入会话名称" onChange={(event) => onDraft(event.target.value)} />
        </label>
        {errorText !== '' && <p className="info-strip error-strip">{sessionErrorText(errorText, '会话重命名失败')}</p>}
        <footer className="modal-footer">
          <button type="button" className="button secondary" disabled={busy} onClick={onClose}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={busy || draft.trim() === ''}>
            {busy ? '正在保存…' : '保存'}
          </button>
        </footer>
      </form>
    </Modal>
  );
}

export interface NewSessionForm {
  agentStep: boolean;
  chosenAgent: string;
  nameDraft: string;
  directoryDraft: string;
  directoryLoading: boolean;
  permissionKey: string;
}

export interface NewSessionDialogProps {
  form: NewSessionForm;
  agents: readonly WorkbenchAgent[];
  options: readonly PermissionOption[];
  launching: boolean;
  /** A terminal program is installed: false disables "单独窗口打开", null is unknown. */
  systemTerminalAvailable: boolean | null;
  errorText: string;
  onChange: (change: Partial<NewSessionForm>) => void;
  onChooseAgent: (agentId: string) => void;
  onPickDirectory: () => void;
  onLaunch: (mode: 'app' | 'window') => void;
  onClose: () => void;
}

export function NewSessionDialog(props: NewSessionDialogProps) {
  const { form, agents, options, launching, errorText, onChange, onChooseAgent, onPickDirectory, onLaunch, onClose } = props;
  const noTerminalTitle = props.systemTerminalAvailable === false ? NO_SYSTEM_TERMINAL_TEXT : undefined;
  const chosen = agents.find((agent) => agent.id === form.chosenAgent);
  const title = form.agentStep ? '选择 Agent' : '启动 Agent';
  const lead = form.agentStep ? '选择要启动的已安装 Agent' : chosen?.name || '已安装的 Agent';
  const cannotLaunch = launching || agents.length === 0;
  return (
    <Modal label="新建会话" eyebrow="新建会话" title={title} lead={lead} closable={!launching} onClose={onClose} className="new-session-modal">
      {errorText !== '' && <p className="info-strip error-strip">{errorText}</p>}
      {form.agentStep ? (
        <div className="session-agent-grid">
          {agents.map((agent) => (
            <button
              type="button"
              key={agent.id}
              className={`session-agent-choice${agent.id === form.chosenAgent ? ' chosen' : ''}`}
              aria-pressed={agent.id === form.chosenAgent}
              onClick={() => onChooseAgent(agent.id)}
            >
              <AgentIcon agentId={agent.id} size={25} />
              <strong>{agent.name}</strong>
              <span className="muted">{agent.publisher || 'Agent'}</span>
              {agent.id === form.chosenAgent && (
                <span className="session-agent-check" aria-hidden="true">
                  ✓
                </span>
              )}
            </button>
          ))}
        </div>
      ) : (
        <form
          className="new-session-form"
          onSubmit={(event) => {
            event.preventDefault();
            onLaunch('app');
          }}
        >
          <label className="field">
            <span>工作目录</span>
            <span className="field-row">
              <input
                value={form.directoryDraft}
                placeholder={form.directoryLoading ? '正在准备默认工作目录…' : '选择项目文件夹'}
                onChange={(event) => onChange({ directoryDraft: event.target.value })}
              />
              <button type="button" className="button secondary" onClick={onPickDirectory}>
                选择
              </button>
            </span>
          </label>
          <label className="field">
            <span>
              会话名称 <small className="muted">可不填写</small>
            </span>
            <input value={form.nameDraft} placeholder="例如：项目开发" onChange={(event) => onChange({ nameDraft: event.target.value })} />
          </label>
          <fieldset className="field permission-field">
            <legend>权限范围</legend>
            <div role="radiogroup" aria-label="Agent 权限范围">
              {options.map((option) => (
                <label key={option.key} className="permission-option">
                  <input
                    type="radio"
                    name="session-permission-mode"
                    value={option.key}
                    checked={form.permissionKey === option.key}
                    onChange={() => onChange({ permissionKey: option.key })}
                  />
                  {option.label}
                </label>
              ))}
            </div>
          </fieldset>
          <footer className="modal-footer">
            <button type="button" className="button secondary" disabled={launching} onClick={onClose}>
              取消
            </button>
            <button type="submit" className="button primary" disabled={cannotLaunch}>
              {launching ? '正在启动…' : '在应用内打开'}
            </button>
            <span className="button-tooltip" title={noTerminalTitle}>
              <button type="button" className="button secondary" title={noTerminalTitle} disabled={cannotLaunch || noTerminalTitle !== undefined} onClick={() => onLaunch('window')}>
                单独窗口打开
              </button>
            </span>
          </footer>
        </form>
      )}
    </Modal>
  );
}

export type LaunchPhase = 'preparing' | 'starting' | 'connecting' | 'failed';

export interface LaunchProgress {
  agentName: string;
  openMode: 'app' | 'window';
  phase: LaunchPhase;
  message: string;
  /** The last phase reached before a failure. */
  reached?: LaunchPhase;
}

const STEPS: readonly [LaunchPhase, string][] = [
  ['preparing', '准备运行环境'],
  ['starting', '启动 Agent'],
  ['connecting', '连接终端'],
];

export function LaunchProgressCard({ progress, onBack }: { progress: LaunchProgress; onBack: () => void }) {
  const failed = progress.phase === 'failed';
  const current = STEPS.findIndex(([phase]) => phase === (failed ? progress.reached : progress.phase));
  return (
    <section className="launch-progress" aria-label="会话启动进度" aria-live="polite">
      <ol className="launch-steps">
        {STEPS.map(([phase, label], index) => {
          const state = index < current ? 'done' : index === current ? 'active' : 'pending';
          return (
            <li key={phase} className={`launch-step ${state}`} aria-current={state === 'active' ? 'step' : undefined}>
              <span className="launch-step-mark">{state === 'done' ? '✓' : index + 1}</span>
              {label}
            </li>
          );
        })}
      </ol>
      <h2>{failed ? '会话启动失败' : `正在启动 ${progress.agentName}`}</h2>
      <p>{progress.message}</p>
      {failed && (
        <button type="button" className="button primary" onClick={onBack}>
          返回会话列表
        </button>
      )}
    </section>
  );
}

/** "最后更新：" and the local time of a native session's last change. */
export function lastUpdateText(modifiedAt: unknown): string {
  const time = typeof modifiedAt === 'number' ? modifiedAt : typeof modifiedAt === 'string' && modifiedAt.trim() !== '' ? Date.parse(modifiedAt) : NaN;
  if (!Number.isFinite(time) || time < 0) return '最后更新：未知';
  const text = new Date(time).toLocaleString('zh-CN', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  });
  return `最后更新：${text}`;
}

export interface RecoveryDialogProps {
  binding: boolean;
  agentId: string;
  agents: readonly WorkbenchAgent[];
  candidates: readonly RecoveryCandidate[];
  loading: boolean;
  errorText: string;
  busy: boolean;
  onAgent: (agentId: string) => void;
  onChoose: (candidate: RecoveryCandidate) => void;
  onClose: () => void;
}

export function RecoveryDialog({ binding, agentId, agents, candidates, loading, errorText, busy, onAgent, onChoose, onClose }: RecoveryDialogProps) {
  const title = binding ? '选择原生会话' : '导入会话';
  return (
    <Modal
      label={title}
      eyebrow="会话管理"
      title={title}
      lead={binding ? '选择后会绑定到当前 Orvane 会话并继续打开。' : '选择一个原生会话，导入为新的 Orvane 会话。'}
      onClose={onClose}
      className="recovery-modal"
    >
      <label className="field">
        <span>Agent</span>
        <select value={agentId} disabled={binding} onChange={(event) => onAgent(event.target.value)}>
          {!agents.some((agent) => agent.id === agentId) && <option value={agentId}>{agentId}</option>}
          {agents.map((agent) => (
            <option key={agent.id} value={agent.id}>
              {agent.name}
            </option>
          ))}
        </select>
      </label>
      {errorText !== '' && <p className="info-strip error-strip">{errorText}</p>}
      {loading ? (
        <p className="modal-body muted">正在读取会话索引</p>
      ) : candidates.length === 0 ? (
        <p className="modal-body muted">索引中暂无可导入的原生会话</p>
      ) : (
        <ul className="recovery-candidates">
          {candidates.map((candidate) => (
            <li key={candidate.nativeSessionId} aria-label={candidate.name || candidate.nativeSessionId}>
              <div>
                <strong>{candidate.name || candidate.nativeSessionId}</strong>
                <span className="muted">
                  {directoryLabel(candidate.workingDirectory)} · {candidate.nativeSessionId}
                </span>
                <span className="muted" title="原生会话记录或文件的最后更新时间，按本机时区显示；不是索引扫描时间">
                  {lastUpdateText(candidate.modifiedAt)}
                </span>
              </div>
              <button type="button" className="button primary" disabled={busy} onClick={() => onChoose(candidate)}>
                {binding ? '选择并打开' : '导入'}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}

export interface FreshConfirmDialogProps {
  kind: 'existing' | 'import';
  agentName: string;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}

export function FreshConfirmDialog({ kind, agentName, busy, onConfirm, onClose }: FreshConfirmDialogProps) {
  return (
    <Modal label="没有找到可恢复的会话" eyebrow={agentName} title="没有找到可恢复的会话" onClose={onClose}>
      <p className="modal-body">
        {kind === 'existing'
          ? '将在原目录新建 Agent 会话，并继续使用当前这条 Orvane 会话记录。若之前没有实际与 Agent 对话，Agent 可能没有生成可恢复的原生会话记录。'
          : '该原生会话无法恢复。确认后会在原目录新建 Agent 会话，并新增一条 Orvane 会话记录。'}
      </p>
      <footer className="modal-footer">
        <button type="button" className="button secondary" onClick={onClose}>
          取消
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={onConfirm}>
          在原目录新建会话
        </button>
      </footer>
    </Modal>
  );
}

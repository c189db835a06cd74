import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../bridge/invoke';
import { refreshApiCatalog } from '../catalog/api_catalog';
import { reportUiFailure } from '../diagnostics/record';
import { currentAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { useSystemTerminalAvailable } from '../settings/terminal_availability';
import type { SessionManagerViewProps } from '../shell/view_slots';
import { useObservable } from '../ui/observable';
import { catalogStore } from '../workbench/services';
import { agentAction } from '../workbench/agent_requests';
import { defaultPermissionKey, permissionOptions } from './permission_options';
import { agentName, importAgents, reportSessionOperation, sessionAgents, stopAllAgents } from './session_agents';
import {
  bindNativeSession,
  listSessionPage,
  openSessionDirectory,
  openSystemTerminal,
  recordSessionFailure,
  recoveryIndex,
  renameSession,
  restartSession,
  stopSession,
  type RecoveryCandidate,
} from './session_commands';
import {
  FreshConfirmDialog,
  LaunchProgressCard,
  NewSessionDialog,
  RecoveryDialog,
  RenameDialog,
  StopAllDialog,
  type LaunchProgress,
  type NewSessionForm,
} from './SessionDialogs';
import { isSessionRecord, matchesQuery, type SessionRecord } from './session_record';
import { SessionRow, type RowError } from './SessionRow';
import { StopSessionDialog } from './StopSessionDialog';
import { isResumableById, isTransientConnectionError, isUnresumableError, sessionErrorText } from './session_text';
import { readAllSessions, stopSessions } from './stop_all';
import { useSessionList } from './use_session_list';
import './sessions.css';

const TerminalView = lazy(() => import('../terminal/TerminalView'));

type OpenMode = 'app' | 'terminal';
type FreshConfirm = { kind: 'existing'; record: SessionRecord; mode: OpenMode } | { kind: 'import'; candidate: RecoveryCandidate };

const EMPTY_FORM: NewSessionForm = {
  agentStep: true,
  chosenAgent: 'codex',
  nameDraft: '',
  directoryDraft: '',
  directoryLoading: false,
  permissionKey: 'default',
};

const later = (ms: number, run: () => void) => setTimeout(run, ms);

/** The "sessions" page: the list, the in-window terminal, and the new-session and recovery dialogs. */
export function SessionManagerView(props: SessionManagerViewProps) {
  const { launcherOnly, request, scrollArea, onRequestHandled, onLaunchStarted, onLaunchOpened, onLaunchDismissed } = props;
  const { catalog, snapshots } = useObservable(catalogStore.state);
  const [query, setQuery] = useState('');
  const list = useSessionList(query, scrollArea);
  const [busyAction, setBusyAction] = useState<string | null>(null);
  const [errorText, setErrorText] = useState('');
  const [rowError, setRowError] = useState<RowError | null>(null);
  const [stopTarget, setStopTarget] = useState<SessionRecord | null>(null);
  const [terminalSession, setTerminalSession] = useState<SessionRecord | null>(null);
  const [renameTarget, setRenameTarget] = useState<SessionRecord | null>(null);
  const [renameDraft, setRenameDraft] = useState('');
  const [stopAllOpen, setStopAllOpen] = useState(false);
  const [stopAllText, setStopAllText] = useState('');
  const [stopAllRetryAgents, setStopAllRetryAgents] = useState<string[] | null>(null);
  const [launchProgress, setLaunchProgress] = useState<LaunchProgress | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState<NewSessionForm>(EMPTY_FORM);
  const [launching, setLaunching] = useState(false);
  const [recoveryOpen, setRecoveryOpen] = useState(false);
  const [recoveryAgent, setRecoveryAgent] = useState('codex');
  const [recoveryCandidates, setRecoveryCandidates] = useState<RecoveryCandidate[]>([]);
  const [recoveryLoading, setRecoveryLoading] = useState(false);
  const [recoveryError, setRecoveryError] = useState('');
  const [bindTarget, setBindTarget] = useState<{ record: SessionRecord; mode: OpenMode } | null>(null);
  const [freshConfirm, setFreshConfirm] = useState<FreshConfirm | null>(null);
  const stopAllRunning = useRef(false);
  const busy = useRef<string | null>(null);
  busy.current = busyAction;
  const handledRequest = useRef<number | null>(null);
  // Read while the list or the new-session dialog is on screen (the terminal view reads its own).
  const systemTerminalAvailable = useSystemTerminalAvailable((!launcherOnly && terminalSession === null) || formOpen);

  const agents = useMemo(() => sessionAgents(catalog, snapshots), [catalog, snapshots]);
  const importable = useMemo(() => importAgents(catalog, snapshots), [catalog, snapshots]);
  const stoppable = useMemo(() => stopAllAgents(catalog), [catalog]);
  const chosenAgentEntry = catalog.find((agent) => agent.id === form.chosenAgent);
  const options = useMemo(() => permissionOptions(chosenAgentEntry?.runtime?.permissionProfiles), [chosenAgentEntry]);
  const nameOf = (agentId: string) => agentName(catalog, agentId);

  const takeBusy = (action: string): boolean => {
    if (busy.current !== null) return false;
    busy.current = action;
    setBusyAction(action);
    return true;
  };
  const releaseBusy = () => {
    busy.current = null;
    setBusyAction(null);
  };

  const refreshCatalogBeforeStart = (agentId: string) => {
    if (!currentAccount()) return;
    refreshApiCatalog(platformBaseUrl()).catch((error) => {
      void reportUiFailure('session-api-subscription-refresh', error, { agentId, errorStage: 'subscription' });
    });
  };

  const showInTerminal = (record: SessionRecord) => {
    const attached = { ...record, attached: true, attachmentKind: 'app' };
    list.ensureListed(attached);
    list.replace(attached);
    setTerminalSession(attached);
  };

  // The new-session form follows the chosen Agent's permission profiles.
  useEffect(() => {
    if (!formOpen && !launching && request === null && agents.length > 0 && !agents.some((agent) => agent.id === form.chosenAgent)) {
      setForm((previous) => ({ ...previous, chosenAgent: agents[0].id }));
    }
  }, [agents, formOpen, launching, request, form.chosenAgent]);
  useEffect(() => {
    if (!options.some((option) => option.key === form.permissionKey)) {
      setForm((previous) => ({ ...previous, permissionKey: defaultPermissionKey(chosenAgentEntry?.runtime?.permissionProfiles) }));
    }
  }, [options, form.permissionKey, chosenAgentEntry]);

  const openForm = (change: Partial<NewSessionForm>) => {
    setErrorText('');
    setForm((previous) => ({ ...previous, agentStep: true, nameDraft: '', directoryDraft: '', permissionKey: 'default', ...change }));
    setFormOpen(true);
  };

  // An empty directory is filled with the default workspace when the dialog opens.
  useEffect(() => {
    if (!formOpen || form.directoryDraft !== '') return;
    let current = true;
    setForm((previous) => ({ ...previous, directoryLoading: true }));
    invokeCommand<string>('default_working_directory')
      .then(
        (directory) => {
          if (current && typeof directory === 'string' && directory !== '') {
            setForm((previous) => (previous.directoryDraft === '' ? { ...previous, directoryDraft: directory } : previous));
          }
        },
        (error) => void reportUiFailure('session-default-directory-read', error, { errorStage: 'session-form' }),
      )
      .finally(() => setForm((previous) => ({ ...previous, directoryLoading: false })));
    return () => {
      current = false;
    };
    // Only when the dialog opens.
  }, [formOpen]);

  const closeForm = () => {
    if (launching) return;
    setFormOpen(false);
    setForm((previous) => ({ ...previous, directoryDraft: '', nameDraft: '' }));
    if (launcherOnly) onLaunchDismissed();
  };

  const pickDirectory = async () => {
    try {
      const picked = await invokeCommand<string | null>('pick_working_directory', { initialDirectory: form.directoryDraft });
      if (typeof picked === 'string' && picked !== '') setForm((previous) => ({ ...previous, directoryDraft: picked }));
    } catch (error) {
      setErrorText(sessionErrorText(error, '无法选择工作目录'));
    }
  };

  const launchSession = async (mode: 'app' | 'window') => {
    if (launching) return;
    const agentId = form.chosenAgent;
    const agentLabel = nameOf(agentId);
    let phase: LaunchProgress['phase'] = 'preparing';
    setLaunching(true);
    setErrorText('');
    setFormOpen(false);
    setLaunchProgress({ agentName: agentLabel, openMode: mode, phase, message: '正在准备运行环境' });
    onLaunchStarted();
    try {
      refreshCatalogBeforeStart(agentId);
      phase = 'starting';
      setLaunchProgress({ agentName: agentLabel, openMode: mode, phase, message: `正在启动 ${agentLabel}` });
      const name = form.nameDraft.trim();
      const directory = form.directoryDraft.trim();
      const reply = await agentAction(agentId, 'start', {
        ...(name !== '' ? { sessionName: name } : {}),
        ...(directory !== '' ? { workingDirectory: directory } : {}),
        permissionProfile: form.permissionKey,
      });
      if (reply.ok === false) throw new Error(reply.message ?? '');
      if (!isSessionRecord(reply.session)) throw new Error('会话服务未返回可连接的会话');
      const session = reply.session;
      reportSessionOperation(agentId, snapshots[agentId], 'launch');
      phase = 'connecting';
      setLaunchProgress({ agentName: agentLabel, openMode: mode, phase, message: mode === 'window' ? '正在打开系统终端' : '正在连接终端' });
      setForm((previous) => ({ ...previous, nameDraft: '', directoryDraft: '' }));
      if (mode === 'window') {
        await openSystemTerminal(session.sessionId);
        setLaunchProgress(null);
      } else {
        setLaunchProgress(null);
        showInTerminal(session);
      }
      onLaunchOpened(mode);
      void list.refresh();
    } catch (error) {
      recordSessionFailure({
        agentId,
        operation: mode === 'window' ? 'session-start-window' : 'session-start-app',
        errorClass: 'session_start_failed',
        errorStage: phase,
        fallback: '会话启动失败',
        error,
      });
      const text = sessionErrorText(error, '会话启动失败，请稍后重试');
      setErrorText(text);
      setLaunchProgress({ agentName: agentLabel, openMode: mode, phase: 'failed', reached: phase, message: text });
    } finally {
      setLaunching(false);
    }
  };

  const attach = async (target: SessionRecord, mode: OpenMode) => {
    if (mode === 'app') {
      showInTerminal(target);
      return;
    }
    await openSystemTerminal(target.sessionId);
    const attached = { ...target, attached: true, attachmentKind: 'terminal' };
    list.ensureListed(attached);
    list.replace(attached);
    later(500, () => void list.refresh());
  };

  const chooseNativeSession = async (record: SessionRecord, mode: OpenMode) => {
    const candidates = await recoveryIndex(record.agentId ?? '', record.workingDirectory ?? null);
    if (candidates.length > 0) {
      setRecoveryAgent(record.agentId ?? '');
      setBindTarget({ record, mode });
      setRecoveryError('');
      setRecoveryOpen(true);
    } else {
      setFreshConfirm({ kind: 'existing', record, mode });
    }
  };

  const openSession = async (record: SessionRecord, mode: OpenMode, forceFresh = false) => {
    if (record.status === 'stopping' || !takeBusy(`${record.sessionId}:${mode}`)) return;
    setErrorText('');
    setRowError(null);
    try {
      const running = record.status === 'running';
      if (!running && record.resumeSupported === true && (!isResumableById(record) || record.resumabilityState === 'not-resumable') && !forceFresh) {
        await chooseNativeSession(record, mode);
        return;
      }
      let target = record;
      if (!running) {
        refreshCatalogBeforeStart(record.agentId ?? '');
        target = await restartSession(record.sessionId, forceFresh);
      }
      await attach(target, mode);
    } catch (error) {
      recordSessionFailure({
        agentId: record.agentId,
        sessionId: record.sessionId,
        operation: mode === 'terminal' ? 'session-attach-window' : 'session-attach-app',
        errorClass: 'session_attach_failed',
        errorStage: 'attach',
        fallback: '打开会话失败',
        error,
      });
      if (isUnresumableError(error) && !forceFresh) {
        try {
          await chooseNativeSession(record, mode);
        } catch (indexError) {
          void reportUiFailure('session-recovery-index', indexError, { errorStage: 'index', sessionId: record.sessionId, agentId: record.agentId });
          setRowError({ sessionId: record.sessionId, mode, message: sessionErrorText(indexError, '读取会话索引失败，请重试') });
        }
      } else {
        const message = isTransientConnectionError(error) ? '暂时无法打开此会话，请重试' : sessionErrorText(error, '打开会话失败，请稍后重试');
        setRowError({ sessionId: record.sessionId, mode, message });
      }
    } finally {
      releaseBusy();
    }
  };

  const stopOne = async (record: SessionRecord) => {
    if (!takeBusy(`${record.sessionId}:stop`)) return;
    setErrorText('');
    try {
      const updated = await stopSession(record.sessionId);
      list.replace(updated);
      reportSessionOperation(updated.agentId ?? record.agentId ?? '', snapshots[record.agentId ?? ''], 'stop');
    } catch (error) {
      void reportUiFailure('session-stop', error, { errorStage: 'stop', sessionId: record.sessionId, agentId: record.agentId });
      setErrorText(sessionErrorText(error, '停止会话失败，请稍后重试'));
    } finally {
      releaseBusy();
    }
  };

  const stopAll = async (agentIds: string[]) => {
    if (stopAllRunning.current || !takeBusy('bulk:stop')) return;
    stopAllRunning.current = true;
    setStopAllOpen(false);
    setErrorText('');
    setStopAllRetryAgents(null);
    setStopAllText('正在检查运行中的会话…');
    try {
      let all: SessionRecord[];
      try {
        all = await readAllSessions(listSessionPage);
      } catch (error) {
        setStopAllText('');
        setErrorText(sessionErrorText(error, '读取会话失败，尚未执行停止，请重试'));
        setStopAllRetryAgents(agentIds);
        return;
      }
      const running = all.filter((session) => session.status === 'running' && agentIds.includes(session.agentId ?? ''));
      const outcome = await stopSessions(running, {
        stop: (session) => stopSession(session.sessionId),
        onStopped: (updated) => {
          list.replace(updated);
          reportSessionOperation(updated.agentId ?? '', snapshots[updated.agentId ?? ''], 'stop');
        },
        onFailed: (session, error) =>
          void reportUiFailure('session-stop-all', error, { errorStage: 'stop', sessionId: session.sessionId, agentId: session.agentId }),
        onProgress: (done, total) => setStopAllText(`正在停止会话 ${done} / ${total}`),
      });
      setStopAllText(running.length === 0 ? '所选 Agent 没有运行中的会话' : `已停止 ${outcome.stopped} 个会话`);
      if (outcome.failedNames.length > 0) {
        setErrorText(`${outcome.failedNames.length} 个会话停止失败：${outcome.failedNames.join('、')}`);
        setStopAllRetryAgents(agentIds);
      }
      void list.refresh();
    } finally {
      stopAllRunning.current = false;
      releaseBusy();
    }
  };

  const saveRename = async () => {
    const target = renameTarget;
    if (!target) return;
    const name = renameDraft.trim();
    if (name === '') {
      setErrorText('请输入会话名称');
      return;
    }
    if (!takeBusy(`${target.sessionId}:rename`)) return;
    try {
      list.replace(await renameSession(target.sessionId, name));
      setRenameTarget(null);
    } catch (error) {
      void reportUiFailure('session-rename', error, { errorStage: 'rename', sessionId: target.sessionId, agentId: target.agentId });
      setErrorText(sessionErrorText(error, '会话重命名失败，请稍后重试'));
    } finally {
      releaseBusy();
    }
  };

  const openDirectory = async (record: SessionRecord) => {
    if (!takeBusy(`${record.sessionId}:directory`)) return;
    try {
      await openSessionDirectory(record.sessionId);
    } catch (error) {
      void reportUiFailure('session-open-directory', error, { errorStage: 'open-directory', sessionId: record.sessionId, agentId: record.agentId });
      setErrorText(sessionErrorText(error, '无法打开工作目录，请稍后重试'));
    } finally {
      releaseBusy();
    }
  };

  // The recovery dialog reads the index whenever its Agent or target changes.
  useEffect(() => {
    if (!recoveryOpen) return;
    let current = true;
    setRecoveryLoading(true);
    setRecoveryError('');
    recoveryIndex(recoveryAgent, bindTarget?.record.workingDirectory ?? '')
      .then(
        (candidates) => current && setRecoveryCandidates(candidates.filter((candidate) => candidate.managed !== true)),
        (error) => current && setRecoveryError(sessionErrorText(error, '读取可恢复会话失败')),
      )
      .finally(() => current && setRecoveryLoading(false));
    return () => {
      current = false;
    };
  }, [recoveryOpen, recoveryAgent, bindTarget]);

  const dropCandidate = (nativeSessionId: string) =>
    setRecoveryCandidates((candidates) => candidates.filter((candidate) => candidate.nativeSessionId !== nativeSessionId));

  const startFromCandidate = async (candidate: RecoveryCandidate, extra: Record<string, unknown>, missing: string) => {
    const reply = await agentAction(candidate.agentId || recoveryAgent, 'start', { ...extra, workingDirectory: candidate.workingDirectory, providers: [] });
    if (reply.ok === false || !isSessionRecord(reply.session)) throw new Error(reply.message || missing);
    dropCandidate(candidate.nativeSessionId);
    return reply.session;
  };

  const importNative = async (candidate: RecoveryCandidate) => {
    if (!takeBusy(`${candidate.nativeSessionId}:recover`)) return;
    try {
      const session = await startFromCandidate(candidate, { nativeSessionId: candidate.nativeSessionId }, '会话恢复失败');
      setRecoveryOpen(false);
      showInTerminal(session);
      void list.refresh();
    } catch (error) {
      if (isUnresumableError(error)) {
        setRecoveryOpen(false);
        setFreshConfirm({ kind: 'import', candidate });
      } else {
        setRecoveryError(sessionErrorText(error, '会话恢复失败，请检查该 Agent 的原生会话记录后重试'));
      }
    } finally {
      releaseBusy();
    }
  };

  const bindNative = async (candidate: RecoveryCandidate) => {
    const target = bindTarget;
    if (!target || !takeBusy(`${target.record.sessionId}:bind`)) return;
    try {
      const bound = await bindNativeSession(target.record.sessionId, candidate.nativeSessionId);
      dropCandidate(candidate.nativeSessionId);
      setRecoveryOpen(false);
      refreshCatalogBeforeStart(bound.agentId ?? '');
      await attach(await restartSession(bound.sessionId, false), target.mode);
    } catch (error) {
      if (isUnresumableError(error)) {
        setRecoveryOpen(false);
        setFreshConfirm({ kind: 'existing', record: target.record, mode: target.mode });
      } else {
        setRecoveryError(sessionErrorText(error, '绑定原生会话失败，请稍后重试'));
      }
    } finally {
      releaseBusy();
    }
  };

  const confirmFresh = async () => {
    const confirm = freshConfirm;
    if (!confirm) return;
    setFreshConfirm(null);
    if (confirm.kind === 'existing') {
      await openSession(confirm.record, confirm.mode, true);
      return;
    }
    const { candidate } = confirm;
    if (!takeBusy(`${candidate.nativeSessionId}:fresh`)) return;
    try {
      refreshCatalogBeforeStart(candidate.agentId);
      showInTerminal(await startFromCandidate(candidate, {}, '无法在原目录新建会话'));
      void list.refresh();
    } catch (error) {
      setErrorText(sessionErrorText(error, '无法在原目录新建会话，请稍后重试'));
    } finally {
      releaseBusy();
    }
  };

  // Requests from the shell: a session to open, or an Agent to start a session of.
  const requestKey = request?.key ?? null;
  useEffect(() => {
    if (!request || handledRequest.current === request.key) return;
    if (request.session) {
      if (busyAction !== null || launching) return;
      handledRequest.current = request.key;
      const record = request.session as SessionRecord;
      setFormOpen(false);
      setRecoveryOpen(false);
      setFreshConfirm(null);
      setErrorText('');
      if (terminalSession?.sessionId === record.sessionId && terminalSession.status === 'running') {
        onRequestHandled(request.key);
        return;
      }
      setTerminalSession(null);
      setQuery('');
      list.ensureListed(record);
      const running = record.status === 'running';
      setLaunchProgress({
        agentName: record.sessionName || record.sessionId,
        openMode: 'app',
        phase: running ? 'connecting' : 'starting',
        message: running ? '正在进入会话' : '正在启动并进入会话',
      });
      void openSession(record, 'app').finally(() => {
        setLaunchProgress(null);
        onRequestHandled(request.key);
      });
      return;
    }
    const agent = agents.find((entry) => entry.id === request.agent);
    if (!agent) return;
    handledRequest.current = request.key;
    setErrorText('');
    setForm({ ...EMPTY_FORM, agentStep: false, chosenAgent: agent.id, permissionKey: defaultPermissionKey(agent.runtime?.permissionProfiles) });
    setFormOpen(true);
  }, [requestKey, busyAction, launching, agents]);

  const backFromTerminal = useCallback(() => {
    setTerminalSession((shown) => {
      if (shown) list.update(shown.sessionId, { attached: false });
      return null;
    });
    later(250, () => void list.refresh());
  }, [list]);

  const terminalToSystem = async (record: SessionRecord) => {
    setTerminalSession(null);
    try {
      await openSystemTerminal(record.sessionId);
      list.update(record.sessionId, { attached: true, attachmentKind: 'terminal' });
      later(500, () => void list.refresh());
    } catch (error) {
      recordSessionFailure({
        agentId: record.agentId,
        sessionId: record.sessionId,
        operation: 'session-attach-window',
        errorClass: 'session_attach_failed',
        errorStage: 'system-terminal',
        fallback: '无法打开系统终端',
        error,
      });
      const message = isTransientConnectionError(error) ? '暂时无法打开此会话，请重试' : sessionErrorText(error, '无法打开系统终端，请稍后重试');
      setRowError({ sessionId: record.sessionId, mode: 'terminal', message });
    }
  };

  const dialogs = (
    <>
      {formOpen && (
        <NewSessionDialog
          form={form}
          agents={agents}
          options={options}
          launching={launching}
          systemTerminalAvailable={systemTerminalAvailable}
          errorText={errorText}
          onChange={(change) => setForm((previous) => ({ ...previous, ...change }))}
          onChooseAgent={(agentId) => {
            const entry = catalog.find((agent) => agent.id === agentId);
            setForm((previous) => ({ ...previous, chosenAgent: agentId, agentStep: false, permissionKey: defaultPermissionKey(entry?.runtime?.permissionProfiles) }));
          }}
          onPickDirectory={() => void pickDirectory()}
          onLaunch={(mode) => void launchSession(mode)}
          onClose={closeForm}
        />
      )}
      {recoveryOpen && (
        <RecoveryDialog
          binding={bindTarget !== null}
          agentId={recoveryAgent}
          agents={importable}
          candidates={recoveryCandidates}
          loading={recoveryLoading}
          errorText={recoveryError}
          busy={busyAction !== null}
          onAgent={setRecoveryAgent}
          onChoose={(candidate) => void (bindTarget ? bindNative(candidate) : importNative(candidate))}
          onClose={() => {
            setRecoveryOpen(false);
            setBindTarget(null);
          }}
        />
      )}
      {freshConfirm && (
        <FreshConfirmDialog
          kind={freshConfirm.kind}
          agentName={nameOf(freshConfirm.kind === 'existing' ? (freshConfirm.record.agentId ?? '') : freshConfirm.candidate.agentId)}
          busy={busyAction !== null}
          onConfirm={() => void confirmFresh()}
          onClose={() => setFreshConfirm(null)}
        />
      )}
    </>
  );

  if (launchProgress) {
    return (
      <section className="view sessions-view" aria-label="会话管理">
        <LaunchProgressCard
          progress={launchProgress}
          onBack={() => {
            setLaunchProgress(null);
            setErrorText('');
          }}
        />
        {dialogs}
      </section>
    );
  }
  if (launcherOnly) return dialogs;
  if (terminalSession) {
    return (
      <Suspense fallback={<p className="muted">正在连接</p>}>
        <TerminalView
          session={terminalSession}
          onBack={backFromTerminal}
          onOpenSystemTerminal={(record) => void terminalToSystem(record)}
          onStatus={(record) => {
            setTerminalSession((shown) => (shown && shown.sessionId === record.sessionId ? { ...shown, ...record } : shown));
            list.replace(record);
          }}
        />
      </Suspense>
    );
  }

  const state = list.state;
  const rows = state.loadedSessions.filter((session) => matchesQuery(session, query));
  const headerDisabled = launching || busyAction !== null;
  return (
    <section className="view sessions-view" aria-label="会话管理">
      <header className="page-header">
        <div>
          <h2>会话管理</h2>
          <p>仅支持 CLI 命令行 Agent 的会话；不支持 Desktop 桌面应用的会话。</p>
        </div>
        <div className="header-actions">
          <input type="search" aria-label="搜索会话" placeholder="名称、Agent 或目录" value={query} onChange={(event) => setQuery(event.target.value)} />
          <button type="button" className="button primary" disabled={headerDisabled || agents.length === 0} onClick={() => openForm({})}>
            新建会话
          </button>
          <button
            type="button"
            className="button secondary"
            disabled={headerDisabled || importable.length === 0}
            onClick={() => {
              setBindTarget(null);
              setRecoveryAgent(importable[0]?.id ?? 'codex');
              setRecoveryOpen(true);
            }}
          >
            导入会话
          </button>
          <button type="button" className="button secondary" disabled={headerDisabled || stoppable.length === 0} onClick={() => setStopAllOpen(true)}>
            停止所有
          </button>
        </div>
      </header>
      {stopAllText !== '' && (
        <p className="info-strip stop-all-status" role="status">
          {busyAction === 'bulk:stop' && <span className="spinner" aria-hidden="true" />}
          {stopAllText}
        </p>
      )}
      {errorText !== '' && !formOpen && renameTarget === null && (
        <p className="info-strip error-strip" role="alert">
          {sessionErrorText(errorText, '操作失败，请稍后重试')}
          {stopAllRetryAgents && (
            <button type="button" className="button link" disabled={busyAction !== null} onClick={() => void stopAll(stopAllRetryAgents)}>
              重试停止
            </button>
          )}
        </p>
      )}
      {state.initialLoading ? (
        <div className="empty-state">
          <h3>{state.serviceUnreachable ? '正在连接本机会话服务' : '正在加载会话'}</h3>
          <p>连接完成后会自动显示已有会话</p>
        </div>
      ) : agents.length === 0 && state.loadedSessions.length === 0 ? (
        <div className="empty-state">
          <h3>还没有可用的 Agent</h3>
          <p>安装一个 Agent 后，就可以在这里创建和管理终端会话。</p>
          <ol className="empty-steps">
            <li>前往 AI Agents</li>
            <li>完成安装</li>
            <li>新建会话</li>
          </ol>
        </div>
      ) : state.loadedSessions.length === 0 && query === '' && state.listStatusText === '' ? (
        <div className="empty-state">
          <h3>开始第一个会话</h3>
          <p>选择已安装的 Agent 和工作目录，即可打开完整终端。</p>
          <button type="button" className="button primary" disabled={agents.length === 0} onClick={() => openForm({})}>
            新建会话
          </button>
        </div>
      ) : (
        <div className="session-table" role="table" aria-label="会话列表">
          <div className="session-table-head" role="row">
            {['会话', 'Agent', '状态', '最近启动', '操作'].map((heading) => (
              <span key={heading} role="columnheader">
                {heading}
              </span>
            ))}
          </div>
          {rows.map((session) => (
            <SessionRow
              key={session.sessionId}
              session={session}
              agentLabel={nameOf(session.agentId ?? '')}
              busyAction={busyAction}
              rowError={rowError?.sessionId === session.sessionId ? rowError : null}
              canStartHere={agents.some((agent) => agent.id === session.agentId)}
              systemTerminalAvailable={systemTerminalAvailable}
              onOpen={(mode) => void openSession(session, mode)}
              onStop={() => setStopTarget(session)}
              onRename={() => {
                setErrorText('');
                setRenameDraft(session.sessionName ?? '');
                setRenameTarget(session);
              }}
              onOpenDirectory={() => void openDirectory(session)}
              onNewHere={() => openForm({ chosenAgent: session.agentId ?? '', agentStep: false, directoryDraft: session.workingDirectory ?? '' })}
              onDismissError={() => setRowError(null)}
            />
          ))}
          {state.listStatusText !== '' ? (
            <p className="muted session-list-status">{state.listStatusText}</p>
          ) : rows.length === 0 ? (
            <p className="muted session-list-status">没有匹配的会话</p>
          ) : (
            state.hasMore && (
              <div ref={list.sentinel} className="session-list-sentinel" aria-label="正在加载">
                <span className="spinner" aria-hidden="true" />
              </div>
            )
          )}
        </div>
      )}
      {stopTarget && (
        <StopSessionDialog
          name={stopTarget.sessionName || stopTarget.sessionId}
          onStop={() => void stopOne(stopTarget)}
          onClose={() => setStopTarget(null)}
        />
      )}
      {stopAllOpen && <StopAllDialog agents={stoppable} onStop={(agentIds) => void stopAll(agentIds)} onClose={() => setStopAllOpen(false)} />}
      {renameTarget && (
        <RenameDialog
          draft={renameDraft}
          busy={busyAction === `${renameTarget.sessionId}:rename`}
          errorText={errorText}
          onDraft={setRenameDraft}
          onSave={() => void saveRename()}
          onClose={() => {
            if (busyAction !== `${renameTarget.sessionId}:rename`) setRenameTarget(null);
          }}
        />
      )}
      {dialogs}
    </section>
  );
}

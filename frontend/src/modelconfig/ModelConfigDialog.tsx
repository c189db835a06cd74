import './modelconfig.css';
import { ArrowDown, ArrowUp, Check, Loader2, Pencil, Plus, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { API_SUBSCRIPTION_CACHE_CHANGED_EVENT, refreshApiCatalog } from '../catalog/api_catalog';
import { EMPTY_ROUTING_SNAPSHOT, loadRoutingSnapshot, type RoutingCandidate, type RoutingPlan, type RoutingSnapshot } from '../catalog/routing';
import { requestAgentApiConfig, requestGroupKey } from '../catalog/subscription_request';
import { reportUiFailure } from '../diagnostics/record';
import { errorText, isRecord } from '../diagnostics/text';
import { platformBaseUrl } from '../platform/base_url';
import { useFocusTrap } from '../ui/focus_trap';
import { agentAction } from '../workbench/agent_requests';
import type { WorkbenchAgent } from '../workbench/workbench_agent';
import { applyRouteConfiguration } from './apply_route';
import {
  activePlanOf, addableCandidates, candidateModels, categoryName, CLAUDE_AGENTS, claudeTiersFor, defaultModelAfterVerify,
  moveCandidate, multiplierText, offeredCategories, routedPlanOf, savedDirectPlan, shownCandidates,
  type ClaudeTiers, type ModelCategory, type RoutedPlan,
} from './plan_edit';
import { agentProtocol, hostScriptTarget, refreshCandidate, refreshModelTypes, verifyOwnApi } from './routing_actions';

export const DIRECT_MARKER = 'ORVANE_DIRECT_API_V1';
export const STALE_SCRIPT_TEXT = '配置脚本尚未更新，请刷新后重试';
const RESTART_FAILED_TEXT = '重启失败，请重试';
const TIER_NAMES = ['opus', 'sonnet', 'haiku'] as const;

export interface ModelConfigDialogProps {
  agent: WorkbenchAgent;
  /** The installed version ("" when unknown). */
  installedVersion: string;
  onClose: () => void;
  /** A configuration was applied. */
  onSaved: () => void;
}

const errorMessage = (error: unknown) => errorText(error) || '配置应用失败';

/** The Agent's configuration plan for this host: the script and its interpreter. */
async function configurationScript(agentId: string, agentVersion: string, modelType: string): Promise<{ script: string; interpreter: string }> {
  const target = await hostScriptTarget();
  const answer = await requestAgentApiConfig(platformBaseUrl(), agentId, {
    platform: target.platform,
    subPlatform: target.subPlatform,
    agentVersion,
    modelType,
  });
  const script = isRecord(answer) && typeof answer.script === 'string' ? answer.script : '';
  return { script, interpreter: target.interpreter };
}

/** Asks the service for the keys of the listed platform channels that have none yet. */
async function ensureGroupKeys(listed: readonly RoutingCandidate[], follow: boolean, category: string): Promise<RoutingSnapshot> {
  const base = platformBaseUrl();
  await refreshApiCatalog(base);
  const fresh = await loadRoutingSnapshot();
  const candidates = follow ? (fresh.available[category] ?? []) : listed;
  const missing = candidates.filter((candidate) => candidate.source === 'platform' && candidate.hasKey === false && typeof candidate.groupId === 'string');
  await Promise.all(missing.map((candidate) => requestGroupKey(base, candidate.groupId as string).catch(() => {})));
  await refreshApiCatalog(base);
  return fresh;
}

const tierLabel = (tier: string) => tier[0].toUpperCase() + tier.slice(1);

function ModelChoice({ label, value, models, onChange }: { label: string; value: string; models: string[]; onChange: (model: string) => void }) {
  return (
    <label>
      {label}
      <select aria-label={label} value={value} onChange={(event) => onChange(event.target.value)}>
        {models.map((model) => (
          <option key={model} value={model}>
            {model}
          </option>
        ))}
      </select>
    </label>
  );
}

function Spinner() {
  return <Loader2 className="spin" size={16} aria-hidden="true" />;
}

function CandidateCard({ candidate, actions, onClick }: { candidate: RoutingCandidate; actions?: ReactNode; onClick?: () => void }) {
  const unavailable = Array.isArray(candidate.unavailableModels) && candidate.unavailableModels.length > 0;
  const broken = candidate.remoteStatus !== 'ready';
  const name = String(candidate.name ?? '');
  const multiplier = multiplierText(candidate.multiplier);
  return (
    <li className={`route-candidate${broken || unavailable ? ' fault' : ''}`} onClick={onClick} aria-label={name}>
      <div className="route-candidate-head">
        <strong title={name}>{name}</strong>
        {multiplier !== '' && <span className="chip">{multiplier}</span>}
        <span className="badge">渠道</span>
        {actions && <span className="route-candidate-actions">{actions}</span>}
      </div>
      {broken ? <p className="route-candidate-note">故障 · 渠道已失效</p> : unavailable && <p className="route-candidate-note">部分模型不可用 · 正在检查恢复</p>}
      <div className="chips">
        {candidateModels(candidate).map((model) => (
          <span key={model} className="chip">
            {model}
          </span>
        ))}
      </div>
    </li>
  );
}

function FooterLines({ error, status }: { error: string; status: string }) {
  return (
    <>
      {error !== '' && (
        <p className="route-error" role="alert">
          {error}
        </p>
      )}
      <p className="route-status" role="status">
        {status}
      </p>
    </>
  );
}

/** The model configuration of one installed Agent: routed through the platform's channels, or its own API. */
export function ModelConfigDialog({ agent, installedVersion, onClose, onSaved }: ModelConfigDialogProps) {
  const [snapshot, setSnapshot] = useState<RoutingSnapshot>(EMPTY_ROUTING_SNAPSHOT);
  const [mode, setMode] = useState<'routed' | 'direct' | null>(null);
  const [category, setCategory] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');
  const [pending, setPending] = useState<Record<string, RoutedPlan>>({});
  const [remembered, setRemembered] = useState<Record<string, RoutingCandidate[]>>({});
  const [directDirty, setDirectDirty] = useState(false);
  const [confirmingClose, setConfirmingClose] = useState(false);
  const [restartPrompt, setRestartPrompt] = useState(false);
  const firstLoad = useRef(true);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const categories = offeredCategories(snapshot, agent);
  const directCategories = agent.id === 'claude-desktop' ? categories.filter((c) => c.key === 'anthropic') : categories;

  const adopt = useCallback(
    (next: RoutingSnapshot) => {
      if (!alive.current) return;
      setSnapshot(next);
      const active = activePlanOf(next, agent.id);
      const direct = active?.connectionMode === 'direct' || next.active[agent.id] === 'direct';
      if (firstLoad.current) {
        firstLoad.current = false;
        setMode(direct ? 'direct' : 'routed');
      }
      setCategory((current) => {
        if (current !== null) return current;
        if (active) return direct ? String(active.directModelType ?? '') || null : active.modelType;
        return offeredCategories(next, agent)[0]?.key ?? null;
      });
    },
    [agent],
  );
  const reload = useCallback(() => {
    loadRoutingSnapshot().then(adopt, () => {});
  }, [adopt]);

  useEffect(() => {
    loadRoutingSnapshot()
      .then(adopt, (failure) => alive.current && setError(errorMessage(failure)))
      .finally(() => alive.current && setLoading(false));
    void Promise.allSettled([refreshModelTypes(), refreshApiCatalog(platformBaseUrl())]).then(reload);
    window.addEventListener(API_SUBSCRIPTION_CACHE_CHANGED_EVENT, reload);
    return () => window.removeEventListener(API_SUBSCRIPTION_CACHE_CHANGED_EVENT, reload);
  }, [adopt, reload]);

  const dirty = Object.keys(pending).length > 0 || directDirty;

  const applied = () => {
    setPending({});
    setDirectDirty(false);
    onSaved();
    if (agent.capabilities?.runtimeMode === 'desktop') setRestartPrompt(true);
    else onClose();
  };

  const tryClose = () => {
    if (busy) return;
    if (restartPrompt) return onClose();
    if (dirty) return setConfirmingClose(true);
    onClose();
  };

  const dialogRef = useRef<HTMLElement>(null);
  const confirmRef = useRef<HTMLElement>(null);
  useFocusTrap(dialogRef, { active: !confirmingClose && !restartPrompt, onEscape: tryClose });
  useFocusTrap(confirmRef, { active: confirmingClose, onEscape: () => setConfirmingClose(false) });

  if (restartPrompt) return <RestartPrompt agent={agent} onClose={onClose} />;

  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) tryClose();
  };
  const title = `${agent.name} · 模型配置`;
  const routed = mode !== 'direct';

  return (
    <div className="modal-backdrop" onMouseDown={onBackdrop}>
      <section ref={dialogRef} className="modal route-config-dialog" role="dialog" aria-modal="true" aria-labelledby="route-config-title" tabIndex={-1}>
        <header className="modal-header">
          <div>
            <h2 id="route-config-title" title={title}>
              {title}
            </h2>
            <button
              type="button"
              className="route-connection-toggle"
              disabled={busy || loading}
              aria-label={routed ? '切换为手动配置' : '切换到智能路由，更稳定，更实惠'}
              title={routed ? '切换为手动配置' : undefined}
              onClick={() => setMode(routed ? 'direct' : 'routed')}
            >
              {routed ? '智能路由' : '切换到智能路由，更稳定，更实惠'}
            </button>
            <p className="modal-lead">{routed ? '选择模型分类和渠道，应用后生效。使用模型厂商最新发布的模型，需重新点击应用配置' : '连接自己的 API，应用后由 Agent 直接访问'}</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭" disabled={busy} onClick={tryClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        {routed ? (
          <RoutedPanel
            agent={agent}
            installedVersion={installedVersion}
            snapshot={snapshot}
            categories={categories}
            category={category}
            setCategory={setCategory}
            pending={pending}
            setPending={setPending}
            remembered={remembered}
            setRemembered={setRemembered}
            loading={loading}
            busy={busy}
            setBusy={setBusy}
            error={error}
            setError={setError}
            status={status}
            setStatus={setStatus}
            onFreshSnapshot={adopt}
            onApplied={applied}
            onUseDirect={() => setMode('direct')}
          />
        ) : null}
        {loading && !routed ? (
          <p className="route-loading">
            <Spinner /> 正在读取配置…
          </p>
        ) : null}
        {!loading && (
          <div hidden={routed}>
            <DirectPanel
              agent={agent}
              installedVersion={installedVersion}
              snapshot={snapshot}
              categories={directCategories}
              busy={busy}
              setBusy={setBusy}
              error={error}
              setError={setError}
              status={status}
              setStatus={setStatus}
              setDirty={setDirectDirty}
              onApplied={applied}
              onDone={onClose}
            />
          </div>
        )}
        {confirmingClose && (
          <section ref={confirmRef} className="route-close-confirm" role="alertdialog" aria-modal="true" aria-labelledby="route-close-title">
            <h3 id="route-close-title">尚有未应用的更改</h3>
            <p>关闭后，这次选择不会影响正在使用的配置。</p>
            <div className="modal-footer">
              <button type="button" className="button secondary" onClick={() => setConfirmingClose(false)}>
                继续编辑
              </button>
              <button type="button" className="button danger" onClick={onClose}>
                放弃更改并关闭
              </button>
            </div>
          </section>
        )}
      </section>
    </div>
  );
}

interface SharedPanelProps {
  agent: WorkbenchAgent;
  installedVersion: string;
  snapshot: RoutingSnapshot;
  categories: ModelCategory[];
  busy: boolean;
  setBusy: (busy: boolean) => void;
  error: string;
  setError: (error: string) => void;
  status: string;
  setStatus: (status: string) => void;
  onApplied: () => void;
}

interface RoutedPanelProps extends SharedPanelProps {
  category: string | null;
  setCategory: (category: string) => void;
  pending: Record<string, RoutedPlan>;
  setPending: (change: (pending: Record<string, RoutedPlan>) => Record<string, RoutedPlan>) => void;
  remembered: Record<string, RoutingCandidate[]>;
  setRemembered: (change: (remembered: Record<string, RoutingCandidate[]>) => Record<string, RoutingCandidate[]>) => void;
  loading: boolean;
  onFreshSnapshot: (snapshot: RoutingSnapshot) => void;
  /** Switches to connecting the user's own API (the next step when no category is offered). */
  onUseDirect: () => void;
}

function CategoryTabs({ categories, current, onChoose, label }: { categories: ModelCategory[]; current: string | null; onChoose: (key: string) => void; label?: string }) {
  return (
    <div className="route-tabs" role="tablist" aria-label={label}>
      {categories.map((item) => (
        <button
          key={item.key}
          type="button"
          role="tab"
          aria-selected={item.key === current}
          className={item.key === current ? 'active' : ''}
          onClick={() => onChoose(item.key)}
        >
          {categoryName(item, item.key)}
        </button>
      ))}
    </div>
  );
}

function RoutedPanel(props: RoutedPanelProps) {
  const { agent, snapshot, category, busy, loading } = props;
  const plan = category ? routedPlanOf(snapshot, agent.id, category, props.pending[category]) : null;
  const list = plan ? shownCandidates(snapshot, plan) : [];
  const addable = plan ? addableCandidates(snapshot, plan) : [];
  const manual = plan?.selectionMode === 'manual';
  const described = props.categories.find((item) => item.key === category);

  const edit = (next: RoutedPlan) => props.setPending((pending) => ({ ...pending, [next.modelType]: next }));
  const toggleSelection = () => {
    if (!plan) return;
    if (manual) {
      props.setRemembered((remembered) => ({ ...remembered, [plan.modelType]: plan.candidates }));
      edit({ ...plan, selectionMode: 'follow' });
    } else {
      edit({ ...plan, selectionMode: 'manual', candidates: props.remembered[plan.modelType] ?? list });
    }
  };
  const setList = (candidates: RoutingCandidate[]) => plan && edit({ ...plan, candidates });
  const add = (candidate: RoutingCandidate) => setList([...list, { ...candidate, protocol: agentProtocol(agent.id) }]);

  const apply = async () => {
    if (!plan || !category) return;
    props.setBusy(true);
    props.setError('');
    props.setStatus('正在准备配置…');
    try {
      const candidates = list;
      if (candidates.some((candidate) => candidate.source === 'platform')) {
        props.onFreshSnapshot(await ensureGroupKeys(candidates, !manual, category));
      }
      const { script, interpreter } = await configurationScript(agent.id, props.installedVersion, category);
      props.setStatus('正在应用配置…');
      await applyRouteConfiguration({ ...plan, candidates, script, interpreter });
      props.onApplied();
      refreshApiCatalog(platformBaseUrl()).catch((failure) => void reportUiFailure('routing-credentials-refresh', failure, { agentId: agent.id }));
    } catch (failure) {
      props.setError(errorMessage(failure));
    } finally {
      props.setBusy(false);
      props.setStatus('');
    }
  };

  let channels: ReactNode;
  if (loading) {
    channels = (
      <p className="route-loading">
        <Spinner /> 正在读取配置…
      </p>
    );
  } else if (!plan) {
    channels = (
      <div className="route-empty route-next-step">
        <p>当前 Agent 没有可用的模型分类</p>
        <p className="route-guide">可以改用手动配置，连接你自己的 API 地址和密钥。</p>
        <button type="button" className="button primary" disabled={busy} onClick={props.onUseDirect}>
          手动配置 API
        </button>
      </div>
    );
  } else if (!manual) {
    channels = list.length > 0 ? <ul className="route-candidates">{list.map((c) => <CandidateCard key={String(c.id)} candidate={c} />)}</ul> : <p className="route-empty">暂无可用渠道</p>;
  } else {
    channels = (
      <>
        <h3>
          已选择渠道 <small>按顺序优先使用</small>
        </h3>
        {list.length > 0 ? (
          <ul className="route-candidates">
            {list.map((candidate, index) => (
              <CandidateCard
                key={String(candidate.id)}
                candidate={candidate}
                actions={
                  <>
                    <button type="button" className="icon-button" aria-label="上移" title="上移" disabled={index === 0} onClick={() => setList(moveCandidate(list, index, -1))}>
                      <ArrowUp size={14} aria-hidden="true" />
                    </button>
                    <button type="button" className="icon-button" aria-label="下移" title="下移" disabled={index === list.length - 1} onClick={() => setList(moveCandidate(list, index, 1))}>
                      <ArrowDown size={14} aria-hidden="true" />
                    </button>
                    <button type="button" className="icon-button" aria-label="移除" title="移除" onClick={() => setList(list.filter((_, at) => at !== index))}>
                      <Trash2 size={14} aria-hidden="true" />
                    </button>
                  </>
                }
              />
            ))}
          </ul>
        ) : (
          <p className="route-empty">从下方添加平台渠道</p>
        )}
        <h3>可添加渠道</h3>
        {addable.length > 0 ? (
          <ul className="route-candidates">
            {addable.map((candidate) => (
              <CandidateCard
                key={String(candidate.id)}
                candidate={candidate}
                onClick={() => add(candidate)}
                actions={
                  <button
                    type="button"
                    className="icon-button"
                    aria-label="添加"
                    title="添加"
                    onClick={(event) => {
                      event.stopPropagation();
                      add(candidate);
                    }}
                  >
                    <Plus size={14} aria-hidden="true" />
                  </button>
                }
              />
            ))}
          </ul>
        ) : (
          <p className="route-empty">暂无其他渠道</p>
        )}
      </>
    );
  }

  return (
    <>
      <div className="route-body" inert={busy || loading}>
        <CategoryTabs categories={props.categories} current={category} onChoose={props.setCategory} />
        <p className="route-guide">API渠道从上到下故障自动切换，如需自定义顺序或指定渠道，请点击自定义按钮</p>
        {typeof described?.description === 'string' && described.description !== '' && <p className="route-guide">{described.description}</p>}
        {plan && (
          <button type="button" role="switch" aria-checked={manual} className="route-selection-switch" onClick={toggleSelection}>
            {manual ? '自动跟随' : '自定义'}
          </button>
        )}
        <div className="route-channels">{channels}</div>
      </div>
      <footer className="modal-footer route-footer">
        <FooterLines error={props.error} status={props.status} />
        <button type="button" className="button primary" disabled={busy || loading || !plan || list.length === 0} onClick={() => void apply()}>
          {busy ? <Spinner /> : <Check size={16} aria-hidden="true" />} 应用配置
        </button>
      </footer>
    </>
  );
}

interface DirectPanelProps extends SharedPanelProps {
  setDirty: (dirty: boolean) => void;
  onDone: () => void;
}

interface DirectForm {
  category: string;
  address: string;
  key: string;
  verified: RoutingCandidate | null;
  defaultModel: string;
  tiers: ClaudeTiers | null;
}

const hasKey = (candidate: RoutingCandidate | null | undefined) => candidate?.hasKey === true;

function DirectPanel(props: DirectPanelProps) {
  const { agent, snapshot, categories, busy } = props;
  const saved = savedDirectPlan(snapshot, agent.id);
  const savedApi = Array.isArray(saved?.candidates) ? ((saved.candidates as RoutingCandidate[])[0] ?? null) : null;
  const active = snapshot.active[agent.id] === 'direct';
  const claude = CLAUDE_AGENTS.has(agent.id);
  const protocol = agentProtocol(agent.id);

  const initialForm = useCallback((): DirectForm => {
    const offered = categories.map((item) => item.key);
    const savedType = String(saved?.directModelType ?? '');
    const tiers = isRecord(saved?.claudeTiers) ? (saved.claudeTiers as unknown as ClaudeTiers) : null;
    return {
      category: offered.includes(savedType) ? savedType : (offered[0] ?? ''),
      address: String(savedApi?.baseUrl ?? ''),
      key: '',
      verified: savedApi,
      defaultModel: String(saved?.mainModel ?? ''),
      tiers,
    };
  }, [categories, saved, savedApi]);

  const [form, setForm] = useState<DirectForm>(initialForm);
  const [editing, setEditing] = useState(savedApi === null);
  const change = (next: Partial<DirectForm>) => {
    setForm((current) => ({ ...current, ...next }));
    props.setDirty(true);
  };
  const reset = () => {
    setForm(initialForm());
    props.setDirty(false);
  };

  const chosen = categories.find((item) => item.key === form.category);
  const verifiedModels = candidateModels(form.verified ?? undefined);
  const tierOf = (tier: (typeof TIER_NAMES)[number]) => form.tiers?.[tier] || form.defaultModel;
  const canVerify =
    !busy &&
    form.address.trim() !== '' &&
    (form.key !== '' || hasKey(form.verified) || (hasKey(savedApi) && String(savedApi?.baseUrl ?? '') === form.address.trim()));

  const verify = async () => {
    props.setBusy(true);
    props.setError('');
    props.setStatus('正在读取模型并验证协议…');
    try {
      const known = form.verified ?? savedApi;
      const address = form.address.trim();
      const answer =
        form.key === '' && known && address === String(known.baseUrl ?? '')
          ? await refreshCandidate(saved ?? { agentId: agent.id, modelType: 'direct', selectionMode: 'manual', candidates: [], mappings: [], categoryName: '', revision: '' }, String(known.id ?? ''))
          : await verifyOwnApi(agent.id, address, form.key, protocol);
      const defaultModel = defaultModelAfterVerify(form.defaultModel, answer);
      change({ verified: answer, key: '', defaultModel, tiers: claude ? claudeTiersFor(candidateModels(answer), defaultModel) : null });
      props.setStatus(`协议验证通过，测试模型：${String(answer.verifiedModel ?? '')}`);
    } catch (failure) {
      setForm((current) => ({ ...current, verified: null }));
      props.setStatus('');
      props.setError(errorMessage(failure));
    } finally {
      props.setBusy(false);
    }
  };

  const apply = async (values: DirectForm) => {
    props.setBusy(true);
    props.setError('');
    props.setStatus('正在应用配置…');
    try {
      const { script, interpreter } = await configurationScript(agent.id, props.installedVersion, values.category);
      if (!script.includes(DIRECT_MARKER)) throw new Error(STALE_SCRIPT_TEXT);
      const plan: RoutingPlan = {
        agentId: agent.id,
        modelType: 'direct',
        connectionMode: 'direct',
        directModelType: values.category,
        mainModel: values.defaultModel,
        ...(claude ? { claudeTiers: Object.fromEntries(TIER_NAMES.map((tier) => [tier, values.tiers?.[tier] || values.defaultModel])) } : {}),
        selectionMode: 'manual',
        candidates: [values.verified],
        mappings: [],
        categoryName: categoryName(categories.find((item) => item.key === values.category), values.category),
        revision: '',
      };
      await applyRouteConfiguration({ ...plan, script, interpreter });
      props.setDirty(false);
      props.setStatus('');
      props.onApplied();
    } catch (failure) {
      props.setStatus('');
      props.setError(errorMessage(failure));
    } finally {
      props.setBusy(false);
    }
  };

  if (!editing && savedApi) {
    const rows: [string, string][] = [
      ['模型分类', categoryName(chosen, form.category)],
      ['API 地址', String(savedApi.baseUrl ?? '')],
      ['密钥', '已保存'],
      ['默认模型', form.defaultModel],
      ...(claude ? TIER_NAMES.map((tier): [string, string] => [tierLabel(tier), tierOf(tier)]) : []),
    ];
    return (
      <>
        <div className="route-body direct-summary">
          <div className="direct-summary-head">
            <h3>已配置 API</h3>
            <button
              type="button"
              className="button secondary"
              disabled={busy}
              onClick={() => {
                reset();
                setEditing(true);
              }}
            >
              <Pencil size={14} aria-hidden="true" /> 编辑
            </button>
          </div>
          <dl>
            {rows.map(([name, value]) => (
              <div key={name}>
                <dt>{name}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </div>
        <footer className="modal-footer route-footer">
          <p className="route-guide">{active ? 'Agent 直接使用此 API' : '应用后切换到此 API'}</p>
          <FooterLines error={props.error} status={props.status} />
          {active ? (
            <button type="button" className="button primary" onClick={props.onDone}>
              完成
            </button>
          ) : (
            <button type="button" className="button primary" disabled={busy} onClick={() => void apply(form)}>
              {busy ? <Spinner /> : <Check size={16} aria-hidden="true" />} 应用配置
            </button>
          )}
        </footer>
      </>
    );
  }

  return (
    <>
      <div className="route-body direct-form" inert={busy}>
        <CategoryTabs categories={categories} current={form.category} onChoose={(key) => change({ category: key })} label="模型分类" />
        <label>
          API 地址
          <input value={form.address} placeholder="https://api.example.com/v1" onChange={(event) => change({ address: event.target.value, verified: null })} />
        </label>
        <label>
          密钥
          <input
            type="password"
            autoComplete="off"
            value={form.key}
            placeholder={hasKey(form.verified) || hasKey(savedApi) ? '已保存；输入新密钥可替换' : '输入 API Key'}
            onChange={(event) => change({ key: event.target.value, verified: null })}
          />
        </label>
        <p className="route-guide">协议：{protocol}；验证会发送一条简短测试请求。</p>
        <button type="button" className="button secondary" disabled={!canVerify} onClick={() => void verify()}>
          验证 API
        </button>
        {form.verified && (
          <div className="direct-models">
            <ModelChoice label="默认模型" value={form.defaultModel} models={verifiedModels} onChange={(model) => change({ defaultModel: model })} />
            {claude &&
              TIER_NAMES.map((tier) => (
                <ModelChoice
                  key={tier}
                  label={tierLabel(tier)}
                  value={tierOf(tier)}
                  models={verifiedModels}
                  onChange={(model) => change({ tiers: { ...(form.tiers ?? { opus: form.defaultModel, sonnet: form.defaultModel, haiku: form.defaultModel }), [tier]: model } })}
                />
              ))}
            <div className="chips">
              {verifiedModels.map((model) => (
                <span key={model} className="chip">
                  {model}
                </span>
              ))}
            </div>
          </div>
        )}
      </div>
      <footer className="modal-footer route-footer">
        <FooterLines error={props.error} status={props.status} />
        {savedApi && (
          <button
            type="button"
            className="button secondary"
            disabled={busy}
            onClick={() => {
              reset();
              setEditing(false);
            }}
          >
            取消编辑
          </button>
        )}
        <button
          type="button"
          className="button primary"
          disabled={busy || !form.verified || form.defaultModel === '' || form.category === ''}
          onClick={() => void apply(form)}
        >
          {busy ? <Spinner /> : <Check size={16} aria-hidden="true" />} 应用配置
        </button>
      </footer>
    </>
  );
}

function RestartPrompt({ agent, onClose }: { agent: WorkbenchAgent; onClose: () => void }) {
  const [restarting, setRestarting] = useState(false);
  const [failure, setFailure] = useState('');
  const ref = useRef<HTMLElement>(null);
  useFocusTrap(ref, { active: true, onEscape: onClose });
  const restart = async () => {
    if (restarting) return;
    setRestarting(true);
    setFailure('');
    try {
      const reply = await agentAction(agent.id, 'restart');
      if (reply.ok === false) throw new Error(reply.message || RESTART_FAILED_TEXT);
      onClose();
    } catch (error) {
      setFailure(errorText(error) || RESTART_FAILED_TEXT);
      void reportUiFailure('agent-config-restart', error, { agentId: agent.id });
      setRestarting(false);
    }
  };
  return (
    <div className="modal-backdrop">
      <section ref={ref} className="modal confirm-modal" role="alertdialog" aria-modal="true" aria-labelledby="restart-title" tabIndex={-1}>
        <h2 id="restart-title">配置已应用</h2>
        <p className="modal-body">{`是否立即重启 ${agent.name}？`}</p>
        {failure !== '' && (
          <p className="route-error" role="alert">
            {failure}
          </p>
        )}
        <footer className="modal-footer">
          <button type="button" className="button secondary" disabled={restarting} onClick={onClose}>
            稍后
          </button>
          <button type="button" className="button primary" disabled={restarting} onClick={() => void restart()}>
            {restarting ? (
              <>
                <Spinner /> 正在重启…
              </>
            ) : (
              '立即重启'
            )}
          </button>
        </footer>
      </section>
    </div>
  );
}

import { runWhileActive } from '../activity/page_activity';
import { invokeCommand } from '../bridge/invoke';
import {
  fetchAgentCatalog,
  fetchRuntimeSupport,
  readHostSystemInfo,
  refreshRuntimeCache,
  type HostSystemInfo,
} from '../catalog/agent_services';
import { recordPageDiagnostic, reportUiFailure } from '../diagnostics/record';
import { errorText, isRecord } from '../diagnostics/text';
import { accountGeneration, currentAccount, subscribeAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { daemonStateGet } from '../platform/daemon_state';
import { flushAgentStateReports, queueAgentStateReport } from '../platform/state_reports';
import type { AgentSnapshot } from '../tasks/task_record';
import { Observable } from '../ui/observable';
import { agentAction } from './agent_requests';
import {
  builtInWorkbenchAgents,
  mergeSnapshots,
  sortWorkbenchAgents,
  storedSnapshots,
  workbenchAgentOf,
  type SnapshotMap,
  type WorkbenchAgent,
} from './workbench_agent';

// The window's Agent catalog with the detected state of each Agent, the app
// runtimes and the per-Agent busy flags; the workbench, the session manager
// and the background tasks read it.

export const SNAPSHOTS_KEY = 'agent_snapshots';
const RECENT_LOAD_MS = 30_000;
const PERIODIC_LOAD_MS = 10 * 60_000;
const RUNTIME_CACHE_MS = 15 * 60_000;
const UNSUPPORTED_TEXT = '当前设备不符合此 Agent 的运行要求';

export interface DaemonRuntime {
  agentId: string;
  status: string;
  [member: string]: unknown;
}

export interface CatalogState {
  catalog: readonly WorkbenchAgent[];
  snapshots: SnapshotMap;
  /** True while the catalog request of a load runs. */
  loading: boolean;
  host?: HostSystemInfo;
  runtimes: Readonly<Record<string, DaemonRuntime>>;
  /** Agents whose start, stop or restart runs. */
  busy: Readonly<Record<string, boolean>>;
}

function record(event: { agentId?: string; operation: string; errorClass: string; errorStage: string; errorMessage: string; detail: string }): void {
  void recordPageDiagnostic(platformBaseUrl(), event);
}

/** The installed Agents of the catalog with their versions (empty when unknown). */
export function installedVersions(state: Pick<CatalogState, 'catalog' | 'snapshots'>): Record<string, string> {
  const versions: Record<string, string> = {};
  for (const agent of state.catalog) {
    const snapshot = state.snapshots[agent.id];
    if (snapshot?.status === 'installed') versions[agent.id] = snapshot.version ?? '';
  }
  return versions;
}

export class CatalogStore {
  readonly state = new Observable<CatalogState>({
    catalog: builtInWorkbenchAgents(),
    snapshots: {},
    loading: false,
    runtimes: {},
    busy: {},
  });
  private running: Promise<void> | null = null;
  private forcedFollowUp = false;
  private lastCompleted = Number.NEGATIVE_INFINITY;
  private life = 0;
  private mounted = false;

  private alive(life: number): boolean {
    return this.mounted && this.life === life;
  }

  private patch(change: Partial<CatalogState>): void {
    this.state.update((state) => ({ ...state, ...change }));
  }

  private mergeIntoSnapshots(snapshots: AgentSnapshot[]): void {
    this.state.update((state) => {
      const merged = mergeSnapshots(state.snapshots, snapshots);
      return merged === state.snapshots ? state : { ...state, snapshots: merged };
    });
  }

  agent(agentId: string): WorkbenchAgent | undefined {
    return this.state.get().catalog.find((agent) => agent.id === agentId);
  }

  setBusy(agentId: string, busy: boolean): void {
    this.state.update((state) => {
      const next = { ...state.busy };
      if (busy) next[agentId] = true;
      else delete next[agentId];
      return { ...state, busy: next };
    });
  }

  /**
   * Loads the catalog and detects every Agent. One load at a time: a call
   * meanwhile shares it, and a forced one asks one more forced load after
   * it. A load that is not forced is skipped within 30 s of the last.
   */
  refresh(forced = false): Promise<void> {
    if (!this.mounted) return Promise.resolve();
    if (!currentAccount()) {
      if (this.state.get().loading) this.patch({ loading: false });
      return Promise.resolve();
    }
    if (this.running) {
      if (forced) this.forcedFollowUp = true;
      return this.running;
    }
    if (!forced && Date.now() - this.lastCompleted < RECENT_LOAD_MS) return Promise.resolve();
    const run: Promise<void> = this.load(this.life).finally(() => {
      if (this.running !== run) return;
      this.running = null;
      if (this.forcedFollowUp) {
        this.forcedFollowUp = false;
        void this.refresh(true);
      }
    });
    this.running = run;
    return run;
  }

  private async load(life: number): Promise<void> {
    this.patch({ loading: true });
    const [catalog, host] = await Promise.allSettled([fetchAgentCatalog(platformBaseUrl()), readHostSystemInfo()]);
    if (!this.alive(life)) return;
    if (host.status === 'rejected') {
      record({
        operation: 'system-compatibility',
        errorClass: 'system_info_unavailable',
        errorStage: 'host-probe',
        errorMessage: '无法读取当前系统版本',
        detail: errorText(host.reason),
      });
    }
    if (catalog.status === 'rejected') {
      record({
        operation: 'agent-catalog',
        errorClass: 'catalog_unavailable',
        errorStage: 'catalog',
        errorMessage: '无法读取 Agent 目录',
        detail: errorText(catalog.reason),
      });
      this.patch({ loading: false });
      return;
    }
    const hostInfo = host.status === 'fulfilled' && isRecord(host.value) ? host.value : undefined;
    const agents = sortWorkbenchAgents(catalog.value.map((entry) => workbenchAgentOf(entry, hostInfo)));
    this.patch({ catalog: agents, ...(hostInfo ? { host: hostInfo } : {}) });
    if (hostInfo) void this.checkRuntimeSupport(agents, hostInfo, life);
    this.patch({ loading: false });
    await Promise.all(agents.map((agent) => this.detect(agent.id, hostInfo, life)));
    this.lastCompleted = Date.now();
  }

  private async detect(agentId: string, host: HostSystemInfo | undefined, life: number): Promise<void> {
    const failed = (stage: string, detail: string) => {
      record({ agentId, operation: 'agent-detect', errorClass: 'agent_detection_failed', errorStage: stage, errorMessage: 'Agent 检测失败', detail });
      this.mergeIntoSnapshots([{ id: agentId, status: 'checking' }]);
    };
    let snapshot: AgentSnapshot | undefined;
    try {
      snapshot = (await agentAction(agentId, 'detect')).snapshot;
    } catch (error) {
      if (this.alive(life)) failed('bridge', errorText(error));
      return;
    }
    if (!this.alive(life) || !isRecord(snapshot)) return;
    if (snapshot.status === 'error') {
      failed('probe', snapshot.detail || '检测组件未返回具体原因');
      return;
    }
    const detected = { ...snapshot, id: snapshot.id || agentId };
    this.mergeIntoSnapshots([detected]);
    void queueAgentStateReport({
      agentId,
      ...(host ? { platform: host.platform, osVersion: host.osVersion, architecture: host.architecture } : {}),
      version: detected.version,
      installPath: detected.path,
      status: detected.status,
      ...(detected.detail ? { detail: { message: detected.detail } } : {}),
    });
  }

  private async checkRuntimeSupport(agents: readonly WorkbenchAgent[], host: HostSystemInfo, life: number): Promise<void> {
    let environment: unknown;
    let stored: Record<string, AgentSnapshot>;
    try {
      const [report, snapshots] = await Promise.all([invokeCommand('environment_check'), daemonStateGet(SNAPSHOTS_KEY)]);
      environment = report;
      stored = storedSnapshots(snapshots);
    } catch {
      return;
    }
    const toolVersion = (name: string) => {
      const tool = isRecord(environment) ? environment[name] : undefined;
      return isRecord(tool) && typeof tool.version === 'string' ? tool.version : undefined;
    };
    await Promise.all(
      agents.map(async (agent) => {
        let answer;
        try {
          answer = await fetchRuntimeSupport(agent.id, {
            platform: host.platform,
            osVersion: host.osVersion,
            architecture: host.architecture,
            agentVersion: stored[agent.id]?.version || agent.targetVersion,
            nodeVersion: toolVersion('node'),
            npmVersion: toolVersion('npm'),
          });
        } catch {
          return;
        }
        if (!this.alive(life)) return;
        const supportError = answer.supported === false ? answer.reason || UNSUPPORTED_TEXT : '';
        this.state.update((state) => ({
          ...state,
          catalog: state.catalog.map((entry) =>
            entry.id !== agent.id
              ? entry
              : {
                  ...entry,
                  runtimeSupportError: supportError,
                  ...(isRecord(answer.runtime) ? { runtime: answer.runtime } : {}),
                  ...(isRecord(answer.capabilities) ? { capabilities: answer.capabilities } : {}),
                },
          ),
        }));
      }),
    );
  }

  /** Reads the daemon's app runtimes; failures are reported under `operation`. */
  async reloadRuntimes(operation = 'agent-runtime-list'): Promise<void> {
    try {
      const list = await invokeCommand('agent_runtime_list');
      const runtimes: Record<string, DaemonRuntime> = {};
      if (Array.isArray(list)) {
        for (const runtime of list) if (isRecord(runtime) && typeof runtime.agentId === 'string') runtimes[runtime.agentId] = runtime as DaemonRuntime;
      }
      this.patch({ runtimes });
    } catch (error) {
      void reportUiFailure(operation, error, { errorStage: 'runtime' });
    }
  }

  /**
   * Starts the window's catalog work: the stored snapshots first, then, while
   * an account is signed in, a forced load and the periodic refresh with the
   * state-report flush, and the runtime-cache refresh of the installed
   * Agents. Answers the stop function.
   */
  start(): () => void {
    this.mounted = true;
    const life = ++this.life;
    const stops: (() => void)[] = [];
    void (async () => {
      try {
        const stored = storedSnapshots(await daemonStateGet(SNAPSHOTS_KEY));
        if (this.alive(life)) this.patch({ snapshots: stored });
      } catch {
        // detection fills the map
      }
      if (!this.alive(life)) return;
      stops.push(this.followAccount(life), this.keepRuntimeCacheFresh());
    })();
    return () => {
      this.mounted = false;
      this.life += 1;
      this.running = null;
      this.forcedFollowUp = false;
      for (const stop of stops.splice(0)) stop();
    };
  }

  private followAccount(life: number): () => void {
    let generation: number | null = null;
    let stopPeriodic = () => {};
    const unsubscribe = subscribeAccount((session) => {
      if (generation === accountGeneration()) return;
      generation = accountGeneration();
      stopPeriodic();
      stopPeriodic = () => {};
      if (!session) return;
      const started = generation;
      void this.refresh(true)
        .then(() => flushAgentStateReports())
        .then(() => {
          if (!this.alive(life) || generation !== started) return;
          stopPeriodic = runWhileActive(async () => {
            await this.refresh(false);
            await flushAgentStateReports();
          }, PERIODIC_LOAD_MS);
        });
    });
    return () => {
      unsubscribe();
      stopPeriodic();
    };
  }

  private keepRuntimeCacheFresh(): () => void {
    let key = '';
    let stopRunner = () => {};
    const update = () => {
      const session = currentAccount();
      const state = this.state.get();
      const versions = installedVersions(state);
      const next = session && Object.keys(versions).length > 0 ? JSON.stringify([session.accessToken, state.catalog.length, versions]) : '';
      if (next === key) return;
      key = next;
      stopRunner();
      stopRunner = () => {};
      if (next === '') return;
      stopRunner = runWhileActive(async () => {
        try {
          await refreshRuntimeCache(versions);
        } catch (error) {
          void reportUiFailure('agent-runtime-cache-refresh', error, { errorStage: 'runtime-cache' });
        }
      }, RUNTIME_CACHE_MS);
    };
    const unsubscribeState = this.state.subscribe(update);
    const unsubscribeAccount = subscribeAccount(update);
    return () => {
      unsubscribeState();
      unsubscribeAccount();
      stopRunner();
    };
  }
}

import { invokeCommand } from '../bridge/invoke';
import { loadRoutingSnapshot } from '../catalog/routing';
import { isRecord } from '../diagnostics/text';
import { daemonStateGet, daemonStatePut } from '../platform/daemon_state';
import { readLocalJson, removeLocal } from '../platform/local_store';
import { Observable } from '../ui/observable';

// The page's API state of each installed Agent: whether its configured API
// is reachable, checked every minute while the Agents are shown, and kept
// under a daemon key so that a new window starts from the last result.

export const API_STATE_KEY = 'api_reachability';
export const LEGACY_API_STATE_KEY = 'orvane.agent.api-state.v2';
export const CHECK_INTERVAL_MS = 60_000;
export const UNAVAILABLE_TEXT = 'API 配置暂时不可用';

export const API_STATUSES = [
  'reachable', 'checking', 'auth-failed', 'network-unreachable', 'timeout', 'server-error', 'unknown', 'unconfigured',
] as const;
export type ApiStatus = (typeof API_STATUSES)[number];

export interface ProviderReachability {
  status: ApiStatus;
  checkedAt: string;
  nextCheckAt: string;
}

export interface ApiProvider {
  id: string;
  name: string;
  protocol: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  enabled: boolean;
  priority: number;
}

export interface ApiReachabilityState {
  status: ApiStatus;
  configured: boolean;
  checking: boolean;
  loaded: boolean;
  providers: ApiProvider[];
  providerResults: Record<string, ProviderReachability>;
  checkedAt?: string;
  message?: string;
  providerCheckingId?: string;
}

export interface StoredApiState {
  status: ApiStatus;
  configured: boolean;
  checkedAt?: string;
  providerResults: Record<string, ProviderReachability>;
}

export const DEFAULT_API_STATE: ApiReachabilityState = Object.freeze({
  status: 'unconfigured',
  configured: false,
  checking: false,
  loaded: false,
  providers: [],
  providerResults: {},
}) as ApiReachabilityState;

const isStatus = (value: unknown): value is ApiStatus => typeof value === 'string' && (API_STATUSES as readonly string[]).includes(value);

/** The valid Agent entries of a stored value; an entry whose status is not one of ours is left out. */
export function readStoredApiStates(value: unknown): Record<string, StoredApiState> {
  const entries: Record<string, StoredApiState> = {};
  if (!isRecord(value)) return entries;
  for (const [agentId, entry] of Object.entries(value)) {
    if (agentId === 'key' || agentId === 'value') continue;
    if (!isRecord(entry) || !isStatus(entry.status) || typeof entry.configured !== 'boolean') continue;
    entries[agentId] = {
      status: entry.status,
      configured: entry.configured,
      ...(typeof entry.checkedAt === 'string' ? { checkedAt: entry.checkedAt } : {}),
      providerResults: isRecord(entry.providerResults) ? (entry.providerResults as Record<string, ProviderReachability>) : {},
    };
  }
  return entries;
}

/**
 * The stored states at start: the daemon's, else the legacy local ones, which
 * move to the daemon (the local key is dropped only once the daemon holds them).
 */
export async function loadStoredApiStates(): Promise<Record<string, StoredApiState>> {
  let fromDaemon: Record<string, StoredApiState>;
  try {
    fromDaemon = readStoredApiStates(await daemonStateGet(API_STATE_KEY));
  } catch {
    return readStoredApiStates(readLocalJson(LEGACY_API_STATE_KEY));
  }
  if (Object.keys(fromDaemon).length > 0) return fromDaemon;
  const legacy = readStoredApiStates(readLocalJson(LEGACY_API_STATE_KEY));
  if (Object.keys(legacy).length > 0) {
    try {
      await daemonStatePut(API_STATE_KEY, legacy);
      removeLocal(LEGACY_API_STATE_KEY);
    } catch {
      // The local copy stays for the next start.
    }
  }
  return legacy;
}

export function storedForm(states: Record<string, ApiReachabilityState>): Record<string, StoredApiState> {
  const stored: Record<string, StoredApiState> = {};
  for (const [agentId, state] of Object.entries(states)) {
    if (!state.loaded || state.checking) continue;
    stored[agentId] = {
      status: state.status,
      configured: state.configured,
      ...(state.checkedAt !== undefined ? { checkedAt: state.checkedAt } : {}),
      providerResults: state.providerResults,
    };
  }
  return stored;
}

export function providerOf(connectionMode: 'direct' | 'routed'): ApiProvider {
  return connectionMode === 'direct'
    ? { id: 'direct-api', name: '手动配置', protocol: 'openai-responses', baseUrl: '', apiKey: '', model: '', enabled: true, priority: 0 }
    : { id: 'orvane-subscription', name: 'API 订阅', protocol: 'openai-responses', baseUrl: '', apiKey: '', model: '', enabled: true, priority: 0 };
}

export interface CheckedAgent {
  id: string;
  installed: boolean;
  /** false: the Agent has no model configuration. */
  apiConfig: boolean;
}

function resultStillFresh(state: ApiReachabilityState, now: number): boolean {
  const results = Object.values(state.providerResults);
  return results.length > 0 && results.every((result) => Date.parse(result.nextCheckAt) > now);
}

export class ApiStateHolder {
  readonly states = new Observable<Readonly<Record<string, ApiReachabilityState>>>({});
  readonly ready = new Observable(false);
  private loading?: Promise<void>;

  constructor(private readonly now: () => number = Date.now) {}

  stateOf(agentId: string): ApiReachabilityState {
    return this.states.get()[agentId] ?? DEFAULT_API_STATE;
  }

  /** Reads the stored states once; the holder is ready afterwards. */
  load(): Promise<void> {
    this.loading ??= loadStoredApiStates().then((stored) => {
      const loaded: Record<string, ApiReachabilityState> = {};
      for (const [agentId, entry] of Object.entries(stored)) {
        loaded[agentId] = { ...DEFAULT_API_STATE, ...entry, checking: false, loaded: true };
      }
      this.states.set({ ...loaded, ...this.states.get() });
      this.ready.set(true);
      this.persist();
    });
    return this.loading;
  }

  isChecking(agentId: string): boolean {
    return this.stateOf(agentId).checking;
  }

  async check(agent: CheckedAgent, forced: boolean): Promise<void> {
    if (!agent.installed) return this.put(agent.id, DEFAULT_API_STATE);
    if (!agent.apiConfig) return this.put(agent.id, { ...DEFAULT_API_STATE, loaded: true });
    const old = this.stateOf(agent.id);
    if (!forced && old.loaded && resultStillFresh(old, this.now())) return;
    this.put(agent.id, { ...old, status: old.loaded ? old.status : 'checking', checking: true });
    try {
      this.put(agent.id, await this.probe(agent.id));
    } catch (error) {
      const current = this.stateOf(agent.id);
      this.put(agent.id, {
        ...current,
        status: old.loaded ? old.status : 'unknown',
        checking: false,
        loaded: true,
        // A desktop command rejects with its text; an Error is the page's own.
        message: error instanceof Error && error.message !== '' ? error.message : UNAVAILABLE_TEXT,
      });
    }
  }

  private async probe(agentId: string): Promise<ApiReachabilityState> {
    const snapshot = await loadRoutingSnapshot();
    const activeType = snapshot.active[agentId];
    const plan = activeType ? snapshot.plans.find((entry) => entry.agentId === agentId && entry.modelType === activeType) : undefined;
    if (!activeType) return { ...DEFAULT_API_STATE, loaded: true };
    const direct = activeType === 'direct' || plan?.connectionMode === 'direct';
    let running = direct;
    if (!direct) {
      const status = await invokeCommand<{ running?: boolean }>('agent_api_proxy_status', { agent: agentId });
      running = status?.running === true;
    }
    const alert = snapshot.statuses[agentId]?.apiAlertStatus;
    const status: ApiStatus = running && !alert ? 'reachable' : 'network-unreachable';
    const now = this.now();
    const checkedAt = new Date(now).toISOString();
    const provider = providerOf(direct ? 'direct' : 'routed');
    return {
      status,
      configured: true,
      checking: false,
      loaded: true,
      providers: [provider],
      providerResults: { [provider.id]: { status, checkedAt, nextCheckAt: new Date(now + CHECK_INTERVAL_MS).toISOString() } },
      checkedAt,
    };
  }

  private put(agentId: string, state: ApiReachabilityState): void {
    this.states.set({ ...this.states.get(), [agentId]: state });
    this.persist();
  }

  private persist(): void {
    if (!this.ready.get()) return;
    daemonStatePut(API_STATE_KEY, storedForm(this.states.get())).catch(() => {});
  }
}

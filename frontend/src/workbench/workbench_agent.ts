import type { CatalogEntry, HostSystemInfo } from '../catalog/agent_services';
import { isRecord } from '../diagnostics/text';
import type { AgentSnapshot } from '../tasks/task_record';
import { BUILT_IN_AGENTS, builtInAgent } from './builtin_agents';

// The workbench's entry of one Agent, built from the platform's catalog, and
// the detected states of the Agents on this machine.

export interface AgentCapabilities {
  supportedOperations?: string[];
  /** A terminal-session Agent. */
  sessionManagement?: boolean;
  /** "desktop": a desktop application. */
  runtimeMode?: string;
  /** The desktop application runs as an app runtime of the daemon. */
  managedService?: boolean;
  /** false: the Agent has no model configuration. */
  apiConfig?: boolean;
  [member: string]: unknown;
}

export interface InstallCompatibility {
  supported: boolean;
  reason?: 'platform';
  currentOsVersion: string;
}

export interface WorkbenchAgent {
  id: string;
  name: string;
  publisher: string;
  description: string;
  /** None for a built-in entry: its card offers no operation. */
  capabilities?: AgentCapabilities;
  supportedModelTypes: string[];
  runtime: Record<string, unknown>;
  installCompatibility?: InstallCompatibility;
  runtimeSupportError: string;
  sortOrder?: number;
  /** The version the catalog offers, when it names one. */
  targetVersion?: string;
}

export type SnapshotMap = Readonly<Record<string, AgentSnapshot>>;

const SHORT_DESCRIPTION = 46;

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function builtInWorkbenchAgents(): WorkbenchAgent[] {
  return BUILT_IN_AGENTS.map((agent) => ({
    ...agent,
    supportedModelTypes: [],
    runtime: { permissionProfiles: {} },
    runtimeSupportError: '',
  }));
}

function describe(id: string, description: string): string {
  const own = description.trim();
  const builtIn = builtInAgent(id)?.description;
  if (builtIn !== undefined && (own === '' || [...own].length < SHORT_DESCRIPTION)) return builtIn;
  return own;
}

export function installCompatibility(entry: CatalogEntry, host: HostSystemInfo | undefined): InstallCompatibility | undefined {
  if (!host) return undefined;
  const platforms = Array.isArray(entry.supportedPlatforms) ? entry.supportedPlatforms : [];
  const supported = platforms.length === 0 || platforms.includes(host.platform);
  return supported
    ? { supported: true, currentOsVersion: host.osVersion }
    : { supported: false, reason: 'platform', currentOsVersion: host.osVersion };
}

export function workbenchAgentOf(entry: CatalogEntry, host: HostSystemInfo | undefined): WorkbenchAgent {
  const id = text(entry.agentId);
  const name = text(entry.displayName).trim();
  const compatibility = installCompatibility(entry, host);
  return {
    id,
    name: name !== '' ? name : id,
    publisher: text(entry.publisher) || builtInAgent(id)?.publisher || '',
    description: describe(id, text(entry.description)),
    ...(isRecord(entry.capabilities) ? { capabilities: { ...entry.capabilities } } : {}),
    supportedModelTypes: Array.isArray(entry.supportedModelTypes) ? entry.supportedModelTypes.filter((key): key is string => typeof key === 'string') : [],
    runtime: { permissionProfiles: {} },
    ...(compatibility ? { installCompatibility: compatibility } : {}),
    runtimeSupportError: '',
    ...(typeof entry.sortOrder === 'number' && Number.isFinite(entry.sortOrder) ? { sortOrder: entry.sortOrder } : {}),
    ...(text(entry.targetVersion) !== '' ? { targetVersion: text(entry.targetVersion) } : {}),
  };
}

/** The catalog's order: `sortOrder` ascending (none last), then id. */
export function sortWorkbenchAgents(agents: WorkbenchAgent[]): WorkbenchAgent[] {
  return [...agents].sort((a, b) => {
    const left = a.sortOrder ?? Number.POSITIVE_INFINITY;
    const right = b.sortOrder ?? Number.POSITIVE_INFINITY;
    if (left !== right) return left < right ? -1 : 1;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
}

export function isDefiniteStatus(status: string | undefined): boolean {
  return status === 'installed' || status === 'not-installed';
}

const SNAPSHOT_FIELDS = ['status', 'version', 'path', 'detail', 'logPath'] as const;

/** Merges detected snapshots: a definite stored state is never replaced by an indefinite one. Same map when unchanged. */
export function mergeSnapshots(stored: SnapshotMap, incoming: readonly AgentSnapshot[]): SnapshotMap {
  let next: Record<string, AgentSnapshot> | null = null;
  for (const snapshot of incoming) {
    const current = (next ?? stored)[snapshot.id];
    if (current && isDefiniteStatus(current.status) && !isDefiniteStatus(snapshot.status)) continue;
    if (current && SNAPSHOT_FIELDS.every((field) => current[field] === snapshot[field])) continue;
    next ??= { ...stored };
    next[snapshot.id] = snapshot;
  }
  return next ?? stored;
}

/** The snapshots stored under the daemon key "agent_snapshots". */
export function storedSnapshots(value: unknown): Record<string, AgentSnapshot> {
  const items = isRecord(value) && Array.isArray(value.items) ? value.items : [];
  const map: Record<string, AgentSnapshot> = {};
  for (const item of items) {
    if (isRecord(item) && typeof item.id === 'string') map[item.id] = item as AgentSnapshot;
  }
  return map;
}

const VERSION_PIECE = /(?<![\w.])v?\d+(?:\.\d+){1,3}(?:[-+][0-9A-Za-z.-]+)?/;

/** The short version a card shows: the first version-like piece, with a leading "v". */
export function versionChip(version: string): string {
  const piece = VERSION_PIECE.exec(version)?.[0];
  if (piece) return piece.startsWith('v') ? piece : `v${piece}`;
  return version.split(/[\n·|]/, 1)[0].trim();
}

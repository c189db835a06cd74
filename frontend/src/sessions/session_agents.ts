import { queueAgentStateReport } from '../platform/state_reports';
import type { AgentSnapshot } from '../tasks/task_record';
import type { SnapshotMap, WorkbenchAgent } from '../workbench/workbench_agent';

// Which catalog Agents the session manager works with.

const IMPORT_AGENT_IDS = new Set(['claude-code', 'codex', 'gemini', 'grok']);

/** Installed terminal-session Agents: only these start sessions. */
export function sessionAgents(catalog: readonly WorkbenchAgent[], snapshots: SnapshotMap): WorkbenchAgent[] {
  return catalog.filter((agent) => {
    const capabilities = agent.capabilities;
    return (
      snapshots[agent.id]?.status === 'installed' &&
      capabilities?.sessionManagement === true &&
      (capabilities.supportedOperations ?? []).includes('startSession')
    );
  });
}

/** Session Agents whose own native sessions can be imported. */
export function importAgents(catalog: readonly WorkbenchAgent[], snapshots: SnapshotMap): WorkbenchAgent[] {
  return sessionAgents(catalog, snapshots).filter((agent) => IMPORT_AGENT_IDS.has(agent.id));
}

/** Command-line Agents whose sessions "停止所有" may stop, installed or not. */
export function stopAllAgents(catalog: readonly WorkbenchAgent[]): WorkbenchAgent[] {
  return catalog.filter((agent) => {
    const capabilities = agent.capabilities;
    return capabilities?.runtimeMode === 'cli' || (capabilities?.runtimeMode !== 'desktop' && capabilities?.sessionManagement === true);
  });
}

export function agentName(catalog: readonly WorkbenchAgent[], agentId: string): string {
  return catalog.find((agent) => agent.id === agentId)?.name || agentId;
}

/** Reports a completed session operation of an installed Agent to the platform. */
export function reportSessionOperation(agentId: string, snapshot: AgentSnapshot | undefined, operation: 'launch' | 'stop'): void {
  const version = snapshot?.version ?? '';
  void queueAgentStateReport({
    agentId,
    version,
    installPath: snapshot?.path ?? '',
    status: 'installed',
    event: { operation, status: 'completed', toVersion: version },
  });
}

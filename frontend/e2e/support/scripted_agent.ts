import { createHash } from 'node:crypto';
import type { ScenarioRoute } from '../fake_platform/fake_platform';

// A catalog Agent whose lifecycle is bash scripts, published on the fake
// platform for the real desktop: its catalog entry (read by the page and by
// the agent program's catalog mode), its runtime support (the page) and its
// runtime configuration, one workflow per operation whose single step runs
// one script (the agent program's profile and job modes run them for real).
//
//   const agent = scriptedAgent('bash-agent', {
//     detect: 'echo STATUS=installed >> "$ORVANE_RESULT_FILE"',
//     startSession: 'exec bash --norc',
//   });
//   startRealDesktop(bin, [...agentRoutes([agent]), ...]);

export interface ScriptedAgent {
  agentId: string;
  displayName: string;
  /** Bash script per operation ("detect", "startSession", "install", …). */
  scripts: Record<string, string>;
  /** The runtime's permission profiles offered for a new session: the arguments each one adds. */
  permissionProfiles: Record<string, string[]>;
  /** More members of its catalog entry (its name, the model categories it supports, …). */
  catalog?: Record<string, unknown>;
}

export function scriptedAgent(agentId: string, scripts: Record<string, string>, permissionProfiles: Record<string, string[]> = {}): ScriptedAgent {
  return { agentId, displayName: `${agentId} CLI`, scripts, permissionProfiles };
}

/** Detection that reports the Agent installed at `version` with `command` as its program. */
export function detectedInstalled(version = '1.0.0', command = '/bin/bash'): string {
  return ['STATUS=installed', `VERSION=${version}`, `COMMAND_PATH=${command}`].map((line) => `echo ${line} >> "$ORVANE_RESULT_FILE"`).join('\n');
}

/** A session Agent (one that has "startSession") runs in the command line and its sessions are managed. */
function capabilities(agent: ScriptedAgent): Record<string, unknown> {
  const session = 'startSession' in agent.scripts;
  return { session: true, sessionManagement: session, runtimeMode: session ? 'cli' : 'desktop', supportedOperations: Object.keys(agent.scripts) };
}

function catalogEntry(agent: ScriptedAgent, index: number): Record<string, unknown> {
  return {
    agentId: agent.agentId,
    displayName: agent.displayName,
    description: 'an agent',
    publisher: 'Example',
    iconKey: agent.agentId,
    sortOrder: index + 1,
    capabilities: capabilities(agent),
    supportedPlatforms: ['linux'],
    official: true,
    openSource: false,
    ...agent.catalog,
  };
}

/** One enabled workflow per operation whose single step runs that operation's bash script, with its digest. */
export function scriptWorkflows(agentId: string, scripts: Record<string, string>): { workflows: unknown[]; scripts: unknown[] } {
  const entries = Object.entries(scripts);
  return {
    workflows: entries.map(([operation]) => ({
      workflowId: `wf-${operation}`,
      workflowKey: operation,
      operation,
      platform: 'linux',
      enabled: true,
      actions: [
        {
          actionId: `act-${operation}`,
          actionKey: `${agentId}.${operation}`,
          enabled: true,
          methods: [{ methodId: `m-${operation}`, scriptId: `s-${operation}`, enabled: true }],
        },
      ],
      steps: [{ stepId: `st-${operation}`, actionId: `act-${operation}`, enabled: true }],
    })),
    scripts: entries.map(([operation, content]) => ({
      scriptId: `s-${operation}`,
      platforms: ['linux'],
      interpreter: 'shell',
      content,
      sha256: createHash('sha256').update(content).digest('hex'),
    })),
  };
}

function runtimeConfig(agent: ScriptedAgent): Record<string, unknown> {
  return {
    agentId: agent.agentId,
    capabilities: capabilities(agent),
    platform: 'linux-x64',
    effectiveConfig: { runtime: { permissionProfiles: agent.permissionProfiles } },
    configRevision: 'r1',
    ...scriptWorkflows(agent.agentId, agent.scripts),
    supported: true,
  };
}

/** The platform routes that publish `agents`: the catalog, and each one's runtime support and configuration. */
export function agentRoutes(agents: ScriptedAgent[]): ScenarioRoute[] {
  return [
    { method: 'GET', path: '/v1/agents/catalog', responses: [{ body: { agents: agents.map(catalogEntry) } }] },
    ...agents.flatMap((agent) => [
      {
        method: 'GET',
        path: `/v1/agents/${agent.agentId}/runtime-support`,
        responses: [{ body: { supported: true, runtime: { permissionProfiles: agent.permissionProfiles } } }],
      },
      {
        method: 'GET',
        path: `/v1/agents/${agent.agentId}/runtime-config`,
        responses: [{ body: runtimeConfig(agent), headers: { ETag: `"${agent.agentId}-r1"` } }],
      },
    ]),
  ];
}

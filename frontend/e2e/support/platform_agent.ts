import { createHash } from 'node:crypto';
import type { ScenarioRoute } from '../fake_platform/fake_platform';
import { route, type CatalogEntry } from './agents';

// An Agent that the fake platform publishes for the real desktop: its catalog
// entry and a runtime configuration with one workflow per lifecycle operation
// ("install", "upgrade", "uninstall", "detect", "startSession"), each one step
// whose method runs one bash script. The daemon's job runner and the desktop's
// detection then run those scripts for real.

/** Bash that reports the Agent installed (version, command) to detection. */
export function detectsInstalled(version: string, commandPath: string): string {
  return [
    'echo STATUS=installed >> "$ORVANE_RESULT_FILE"',
    `echo VERSION=${version} >> "$ORVANE_RESULT_FILE"`,
    `echo COMMAND_PATH=${commandPath} >> "$ORVANE_RESULT_FILE"`,
    '',
  ].join('\n');
}

/** The runtime configuration of `agentId` on linux-x64 whose workflows run `scripts` (operation → bash). */
export function runtimeConfig(agentId: string, scripts: Record<string, string>): Record<string, unknown> {
  const operations = Object.entries(scripts);
  return {
    agentId,
    capabilities: { session: true },
    platform: 'linux-x64',
    effectiveConfig: {},
    configRevision: 'r1',
    supported: true,
    workflows: operations.map(([operation]) => ({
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
    scripts: operations.map(([operation, content]) => ({
      scriptId: `s-${operation}`,
      platforms: ['linux'],
      interpreter: 'shell',
      content,
      sha256: createHash('sha256').update(content).digest('hex'),
    })),
  };
}

/**
 * The platform routes that publish `entry` (the page's and the desktop's fields both) with the runtime
 * configuration of `scripts`: the catalog, its runtime support and its runtime configuration.
 */
export function platformAgentRoutes(entry: CatalogEntry, scripts: Record<string, string>): ScenarioRoute[] {
  const published: CatalogEntry = {
    displayName: `${entry.agentId} CLI`,
    description: 'an agent',
    publisher: 'Example',
    iconKey: entry.agentId,
    sortOrder: 1,
    supportedPlatforms: ['linux'],
    official: true,
    openSource: false,
    ...entry,
  };
  return [
    route('GET', '/v1/agents/catalog', { body: { agents: [published] } }),
    route('GET', `/v1/agents/${entry.agentId}/runtime-support`, { body: { supported: true } }),
    route('GET', `/v1/agents/${entry.agentId}/runtime-config`, { body: runtimeConfig(entry.agentId, scripts) }),
  ];
}

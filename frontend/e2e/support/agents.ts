import type { FakeDesktop, Handler } from '../fake_shell/fake_desktop';
import type { ScenarioRoute } from '../fake_platform/fake_platform';

// A machine with Agents for the workbench suites: the platform's catalog and
// the account's routes on the fake platform, and on the fake desktop a
// signed-in account, the host facts and the detected state of each Agent.

export const HOST_INFO = { platform: 'linux-x64', osVersion: '6.1.0', architecture: 'amd64' };

export type CatalogEntry = Record<string, unknown> & { agentId: string };
export type Snapshot = Record<string, unknown> & { status: string };

export function route(method: string, path: string, ...responses: ScenarioRoute['responses']): ScenarioRoute {
  return { method, path, responses };
}

/** The platform routes a signed-in page uses, with the Agent catalog. */
export function platformRoutes(catalog: CatalogEntry[], ...extra: ScenarioRoute[]): ScenarioRoute[] {
  return [
    ...extra,
    route('GET', '/v1/agents/catalog', { body: { agents: catalog } }),
    ...catalog.map((entry) => route('GET', `/v1/agents/${entry.agentId}/runtime-support`, { body: { supported: true } })),
    route('GET', '/v1/account', { body: { accountId: 'acc-1' } }),
    route('POST', '/v1/devices/register', { body: {} }),
    route('GET', '/v1/account/operational-settings', { body: {} }),
    route('GET', '/v1/content/operational-settings', { body: {} }),
    route('POST', '/v1/account/agents/state', { body: {} }),
    route('POST', '/v1/diagnostics/events', { body: {} }),
  ];
}

export function signIn(desktop: FakeDesktop, expiresAt = Date.now() + 3_600_000): void {
  desktop.daemonState.set('account_auth_session', { accountId: 'acc-1', email: 'acc-1@auto.test', accessToken: 'token-1', expiresAt });
}

export interface FakeMachine {
  /** What detection answers for each Agent; change it to change the machine. */
  states: Record<string, Snapshot>;
  /** `agent_action` handlers of the actions other than "detect". */
  actions: Record<string, Handler>;
  routing: Record<string, unknown>;
}

/** Scripts the fake desktop's host facts, detection, runtimes and routing snapshot. */
export function fakeMachine(desktop: FakeDesktop, states: Record<string, Snapshot>): FakeMachine {
  const machine: FakeMachine = { states, actions: {}, routing: {} };
  desktop
    .answer('host_system_info', () => HOST_INFO)
    .answer('environment_check', () => ({ node: { found: true, version: '20.11.0' }, npm: { found: true, version: '10.2.0' } }))
    .answer('agent_runtime_list', () => [])
    .answer('agent_task_list', () => [])
    .answer('routing_command', (args) => (args.action === 'routing_snapshot' ? machine.routing : { ok: true }))
    .answer('agent_action', (args, context) => {
      const request = args.request as { agent: string; action: string };
      if (request.action === 'detect') {
        const snapshot = machine.states[request.agent] ?? { status: 'not-installed' };
        return { ok: true, done: true, snapshot: { id: request.agent, ...snapshot } };
      }
      const handler = machine.actions[request.action];
      return handler ? handler(args, context) : { ok: true, done: true };
    });
  return machine;
}

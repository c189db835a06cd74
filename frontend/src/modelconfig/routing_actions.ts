import { invokeCommand } from '../bridge/invoke';
import { readHostSystemInfo } from '../catalog/agent_services';
import { routingCommand, type RoutingCandidate, type RoutingPlan } from '../catalog/routing';
import { platformBaseUrl } from '../platform/base_url';

// The routing actions of the model configuration and the host facts that an
// Agent's API configuration plan is asked for.

export interface PreparedRoute {
  token: string;
  parameters: Record<string, unknown>;
}

export function prepareRoute(plan: RoutingPlan): Promise<PreparedRoute> {
  return routingCommand<PreparedRoute>('routing_prepare', { apiUrl: platformBaseUrl(), plan });
}

export function commitRoute(token: string): Promise<unknown> {
  return routingCommand('routing_commit', { apiUrl: platformBaseUrl(), token });
}

export function finishRoute(token: string): Promise<unknown> {
  return routingCommand('routing_finish', { token });
}

export function rollbackRoute(token: string): Promise<unknown> {
  return routingCommand('routing_rollback', { token });
}

export function refreshModelTypes(): Promise<unknown> {
  return routingCommand('routing_refresh_types', { apiUrl: platformBaseUrl() });
}

export function verifyOwnApi(agentId: string, baseUrl: string, apiKey: string, protocol: string): Promise<RoutingCandidate> {
  return routingCommand<RoutingCandidate>('routing_verify', {
    candidate: { name: '自定义 API', baseUrl, apiKey, protocol },
    plan: { agentId },
  });
}

export function refreshCandidate(plan: RoutingPlan, candidateId: string): Promise<RoutingCandidate> {
  return routingCommand<RoutingCandidate>('routing_refresh_candidate', {
    plan: { agentId: plan.agentId, modelType: plan.modelType },
    candidate: { id: candidateId },
  });
}

/** Ends a configuration transaction of the desktop: keeps (commit) or restores the files the script changed. */
export function finishApiConfigScript(transactionId: string, commit: boolean): Promise<unknown> {
  return invokeCommand('finish_api_config_script', { transactionId, commit });
}

/** The protocol an Agent's own API and hand-added channels speak. */
export function agentProtocol(agentId: string): string {
  switch (agentId) {
    case 'claude-code':
    case 'claude-desktop':
    case 'deepseek-harness':
      return 'anthropic-messages';
    case 'codex':
    case 'chatgpt':
      return 'openai-responses';
    case 'gemini':
      return 'gemini-generate-content';
    default:
      return 'openai-chat';
  }
}

export interface ScriptTarget {
  platform: string;
  subPlatform: string;
  interpreter: string;
}

/**
 * The platform, sub-platform and interpreter of the configuration plan for
 * this host: a Linux host asks for its own plans, which the desktop runs under
 * bash; a Mac host for "macos"; anything else for "windows" PowerShell plans.
 */
export function scriptTarget(hostPlatform: string, architecture: string): ScriptTarget {
  const subPlatform = /arm/i.test(architecture) || /arm/i.test(hostPlatform) ? 'arm64' : 'x64';
  if (/mac|darwin/i.test(hostPlatform)) return { platform: 'macos', subPlatform, interpreter: 'shell' };
  if (/linux/i.test(hostPlatform)) return { platform: 'linux', subPlatform, interpreter: 'shell' };
  return { platform: 'windows', subPlatform, interpreter: 'powershell' };
}

export async function hostScriptTarget(): Promise<ScriptTarget> {
  const host = await readHostSystemInfo();
  return scriptTarget(String(host?.platform ?? ''), String(host?.architecture ?? ''));
}

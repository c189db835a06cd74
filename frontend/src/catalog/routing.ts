import { invokeCommand } from '../bridge/invoke';
import { reportUiFailure } from '../diagnostics/record';
import { isRecord } from '../diagnostics/text';
import { platformBaseUrl } from '../platform/base_url';
import { announceApiSubscriptionChange } from './api_catalog';

// The daemon's routing actions as the page sends them, and the routing
// snapshot that the workbench and the model configuration read.

export interface RoutingCandidate {
  id?: string;
  name?: string;
  multiplier?: unknown;
  [member: string]: unknown;
}

export interface RoutingPlan {
  agentId: string;
  modelType: string;
  connectionMode?: string;
  categoryName?: string;
  mainModel?: string;
  [member: string]: unknown;
}

export interface RouteStatus {
  apiAlertStatus?: string;
  preferred?: RoutingCandidate;
  configUpdateRequired?: boolean;
  restartRequired?: boolean;
  [member: string]: unknown;
}

export interface RoutingSnapshot {
  plans: RoutingPlan[];
  active: Record<string, string>;
  available: Record<string, RoutingCandidate[]>;
  modelTypes: Record<string, unknown>[];
  statuses: Record<string, RouteStatus>;
}

export const EMPTY_ROUTING_SNAPSHOT: RoutingSnapshot = Object.freeze({ plans: [], active: {}, available: {}, modelTypes: [], statuses: {} });

export function routingCommand<T = unknown>(action: string, value: unknown): Promise<T> {
  return invokeCommand<T>('routing_command', { action, value });
}

/** The snapshot with every missing part empty. */
export function readRoutingSnapshot(value: unknown): RoutingSnapshot {
  const answer = isRecord(value) ? value : {};
  return {
    plans: Array.isArray(answer.plans) ? (answer.plans as RoutingPlan[]) : [],
    active: isRecord(answer.active) ? (answer.active as Record<string, string>) : {},
    available: isRecord(answer.available) ? (answer.available as Record<string, RoutingCandidate[]>) : {},
    modelTypes: Array.isArray(answer.modelTypes) ? (answer.modelTypes as Record<string, unknown>[]) : [],
    statuses: isRecord(answer.statuses) ? (answer.statuses as Record<string, RouteStatus>) : {},
  };
}

export async function loadRoutingSnapshot(): Promise<RoutingSnapshot> {
  return readRoutingSnapshot(await routingCommand('routing_snapshot', { apiUrl: platformBaseUrl() }));
}

/** After an Agent (re)started: its routing no longer waits for a restart. Never fails. */
export async function acknowledgeAgentRestart(agentId: string): Promise<void> {
  try {
    await routingCommand('routing_ack_restart', { plan: { agentId } });
    announceApiSubscriptionChange();
  } catch (error) {
    void reportUiFailure('routing-restart-status', error, { agentId });
  }
}

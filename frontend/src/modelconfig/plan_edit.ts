import type { RoutingCandidate, RoutingPlan, RoutingSnapshot } from '../catalog/routing';
import type { WorkbenchAgent } from '../workbench/workbench_agent';

// What the model configuration dialog derives from the routing snapshot: the
// categories it offers, the routed plan being edited and the model tiers of a
// verified own API.

export interface ModelCategory {
  key: string;
  displayName?: string;
  description?: string;
  enabled?: boolean;
  sortOrder?: number;
}

export interface RoutedPlan extends RoutingPlan {
  connectionMode: 'routed';
  selectionMode: 'follow' | 'manual';
  candidates: RoutingCandidate[];
}

export interface ClaudeTiers {
  opus: string;
  sonnet: string;
  haiku: string;
}

export const CLAUDE_AGENTS: ReadonlySet<string> = new Set(['claude-code', 'claude-desktop']);

export function offeredCategories(snapshot: RoutingSnapshot, agent: WorkbenchAgent): ModelCategory[] {
  return (snapshot.modelTypes as unknown as ModelCategory[])
    .filter((type) => type.enabled === true && agent.supportedModelTypes.includes(type.key))
    .sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0));
}

export function categoryName(category: ModelCategory | undefined, key: string): string {
  return category?.displayName || key;
}

export function activePlanOf(snapshot: RoutingSnapshot, agentId: string): RoutingPlan | undefined {
  const active = snapshot.active[agentId];
  if (!active) return undefined;
  return snapshot.plans.find((plan) => plan.agentId === agentId && plan.modelType === active);
}

export function savedDirectPlan(snapshot: RoutingSnapshot, agentId: string): RoutingPlan | undefined {
  return snapshot.plans.find((plan) => plan.agentId === agentId && plan.connectionMode === 'direct');
}

const platformOnly = (candidates: unknown): RoutingCandidate[] =>
  Array.isArray(candidates) ? (candidates as RoutingCandidate[]).filter((candidate) => candidate?.source === 'platform') : [];

/** The routed plan of a category: the pending edit, else the saved plan, else a new plan following the catalog. */
export function routedPlanOf(
  snapshot: RoutingSnapshot,
  agentId: string,
  category: string,
  pending: RoutedPlan | undefined,
): RoutedPlan {
  const base: RoutingPlan =
    pending ??
    snapshot.plans.find((plan) => plan.agentId === agentId && plan.modelType === category && plan.connectionMode !== 'direct') ?? {
      agentId,
      modelType: category,
      selectionMode: 'follow',
      candidates: snapshot.available[category] ?? [],
      mappings: [],
      categoryName: category,
      revision: '',
    };
  return {
    ...base,
    connectionMode: 'routed',
    selectionMode: base.selectionMode === 'manual' ? 'manual' : 'follow',
    candidates: platformOnly(base.candidates),
  };
}

/** The channels in use: the catalog's list when following it, else the plan's own. */
export function shownCandidates(snapshot: RoutingSnapshot, plan: RoutedPlan): RoutingCandidate[] {
  return plan.selectionMode === 'follow' ? (snapshot.available[plan.modelType] ?? []) : plan.candidates;
}

export function addableCandidates(snapshot: RoutingSnapshot, plan: RoutedPlan): RoutingCandidate[] {
  const listed = new Set(shownCandidates(snapshot, plan).map((candidate) => candidate.id));
  return (snapshot.available[plan.modelType] ?? []).filter((candidate) => !listed.has(candidate.id));
}

export function moveCandidate(list: readonly RoutingCandidate[], index: number, step: -1 | 1): RoutingCandidate[] {
  const target = index + step;
  if (target < 0 || target >= list.length) return [...list];
  const next = [...list];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

export function candidateModels(candidate: RoutingCandidate | undefined): string[] {
  return Array.isArray(candidate?.models) ? (candidate.models as unknown[]).filter((model): model is string => typeof model === 'string') : [];
}

function holdsPart(model: string, part: string): boolean {
  return model.toLowerCase().split('-').includes(part);
}

function firstWith(models: readonly string[], ...parts: string[]): string | undefined {
  for (const part of parts) {
    const found = models.find((model) => holdsPart(model, part));
    if (found) return found;
  }
  return undefined;
}

/** The default model after a verification: kept when still offered, else the tested model, else the first. */
export function defaultModelAfterVerify(current: string, candidate: RoutingCandidate): string {
  const models = candidateModels(candidate);
  if (current !== '' && models.includes(current)) return current;
  if (typeof candidate.verifiedModel === 'string' && candidate.verifiedModel !== '') return candidate.verifiedModel;
  return models[0] ?? '';
}

export function claudeTiersFor(models: readonly string[], defaultModel: string): ClaudeTiers {
  const opus = firstWith(models, 'opus', 'pro') ?? defaultModel;
  const sonnet = firstWith(models, 'sonnet', 'flash') ?? defaultModel;
  const haiku = firstWith(models, 'haiku') ?? sonnet;
  return { opus, sonnet, haiku };
}

export function multiplierText(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  const number = Number(value);
  return Number.isFinite(number) ? `${number.toFixed(2)}×` : '';
}

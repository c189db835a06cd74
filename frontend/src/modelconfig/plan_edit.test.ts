import { describe, expect, it } from 'vitest';
import { EMPTY_ROUTING_SNAPSHOT, type RoutingSnapshot } from '../catalog/routing';
import { addableCandidates, claudeTiersFor, defaultModelAfterVerify, routedPlanOf, shownCandidates, type RoutedPlan } from './plan_edit';

describe('the model tiers of a verified own API', () => {
  it.each([
    { models: ['claude-opus-4', 'claude-sonnet-4'], tiers: { opus: 'claude-opus-4', sonnet: 'claude-sonnet-4', haiku: 'claude-sonnet-4' } },
    { models: ['claude-3-5-haiku', 'claude-sonnet-4', 'claude-opus-4'], tiers: { opus: 'claude-opus-4', sonnet: 'claude-sonnet-4', haiku: 'claude-3-5-haiku' } },
    { models: ['gemini-2.5-flash', 'gemini-2.5-pro'], tiers: { opus: 'gemini-2.5-pro', sonnet: 'gemini-2.5-flash', haiku: 'gemini-2.5-flash' } },
    // Only whole dash-separated parts count: "opusx" and "sonnet4" are not tiers.
    { models: ['opusx-1', 'model-sonnet4'], tiers: { opus: 'main', sonnet: 'main', haiku: 'main' } },
  ])('$models', ({ models, tiers }) => {
    expect(claudeTiersFor(models, 'main')).toEqual(tiers);
  });

  it.each([
    { current: 'b', candidate: { models: ['a', 'b'], verifiedModel: 'a' }, chosen: 'b' },
    { current: 'gone', candidate: { models: ['a', 'b'], verifiedModel: 'b' }, chosen: 'b' },
    { current: '', candidate: { models: ['a', 'b'] }, chosen: 'a' },
    { current: 'x', candidate: {}, chosen: '' },
  ])('default model $current after verifying → $chosen', ({ current, candidate, chosen }) => {
    expect(defaultModelAfterVerify(current, candidate)).toBe(chosen);
  });
});

describe('the routed plan being edited', () => {
  const platform = (id: string) => ({ id, name: id, source: 'platform' });
  const snapshot: RoutingSnapshot = {
    ...EMPTY_ROUTING_SNAPSHOT,
    plans: [
      { agentId: 'codex', modelType: 'openai', connectionMode: 'routed', selectionMode: 'manual', candidates: [platform('b'), { id: 'own', source: 'custom' }] },
      { agentId: 'codex', modelType: 'direct', connectionMode: 'direct', candidates: [{ id: 'own' }] },
    ],
    available: { openai: [platform('a'), platform('b'), platform('c')], glm: [platform('g')] },
  };

  it.each([
    { name: 'the saved plan, platform channels only', category: 'openai', pending: undefined, mode: 'manual', shown: ['b'], addable: ['a', 'c'] },
    { name: 'a new plan follows the catalog', category: 'glm', pending: undefined, mode: 'follow', shown: ['g'], addable: [] },
    {
      name: 'a pending edit wins over the saved plan',
      category: 'openai',
      pending: { agentId: 'codex', modelType: 'openai', connectionMode: 'routed', selectionMode: 'follow', candidates: [] } as RoutedPlan,
      mode: 'follow',
      shown: ['a', 'b', 'c'],
      addable: [],
    },
  ])('$name', ({ category, pending, mode, shown, addable }) => {
    const plan = routedPlanOf(snapshot, 'codex', category, pending);
    expect(plan).toMatchObject({ agentId: 'codex', modelType: category, connectionMode: 'routed', selectionMode: mode });
    expect(shownCandidates(snapshot, plan).map((c) => c.id)).toEqual(shown);
    expect(addableCandidates(snapshot, plan).map((c) => c.id)).toEqual(addable);
  });
});

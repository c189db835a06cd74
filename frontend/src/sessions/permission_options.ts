import { isRecord } from '../diagnostics/text';

// The permission scopes a new session offers: the Agent's own profile names,
// each sorted into one of a few categories the user recognises.

export type PermissionCategory = 'standard' | 'read-only' | 'workspace' | 'full' | 'custom';

export interface PermissionOption {
  /** The Agent's own profile name, sent to the desktop. */
  key: string;
  category: PermissionCategory;
  label: string;
}

const CATEGORIES: readonly { category: PermissionCategory; label: string; names: readonly string[] }[] = [
  { category: 'standard', label: '标准权限', names: ['default', 'standard', 'normal', 'prompt'] },
  { category: 'read-only', label: '只读访问', names: ['read-only', 'readonly', 'read', 'plan', 'dontask'] },
  { category: 'workspace', label: '项目内读写', names: ['workspace', 'workspace-write', 'workspacewrite', 'accept-edits', 'acceptedits'] },
  { category: 'full', label: '完全访问', names: ['full', 'full-access', 'danger-full-access', 'bypass-permissions', 'bypasspermissions', 'unsafe'] },
  { category: 'custom', label: 'Agent 权限', names: [] },
];

function categoryOf(profile: string): (typeof CATEGORIES)[number] {
  const name = profile.trim().toLowerCase().replace(/_/g, '-');
  return CATEGORIES.find((entry) => entry.names.includes(name)) ?? CATEGORIES[CATEGORIES.length - 1];
}

function profileNames(profiles: unknown): string[] {
  if (Array.isArray(profiles)) return profiles.filter((name): name is string => typeof name === 'string');
  if (isRecord(profiles)) return Object.keys(profiles);
  return [];
}

/** One option per category (its first profile), a standard one added when the Agent offers little choice. */
export function permissionOptions(profiles: unknown): PermissionOption[] {
  const options: PermissionOption[] = [];
  for (const key of profileNames(profiles)) {
    const { category, label } = categoryOf(key);
    if (!options.some((option) => option.category === category)) options.push({ key, category, label });
  }
  const scoped = options.filter((option) => option.category === 'read-only' || option.category === 'workspace' || option.category === 'full');
  if (!options.some((option) => option.category === 'standard') && scoped.length <= 1) {
    options.push({ key: 'default', category: 'standard', label: CATEGORIES[0].label });
  }
  const order = (option: PermissionOption) => CATEGORIES.findIndex((entry) => entry.category === option.category);
  return options.sort((a, b) => order(a) - order(b));
}

export function defaultPermissionKey(profiles: unknown): string {
  const options = permissionOptions(profiles);
  const pick = (category: PermissionCategory) => options.find((option) => option.category === category)?.key;
  return pick('workspace') ?? pick('standard') ?? options[0]?.key ?? 'default';
}

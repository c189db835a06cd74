import { isRecord } from '../diagnostics/text';

// The install preflight as the install dialog reads it.

export interface EnvironmentConflict {
  code?: string;
  severity?: string;
  message?: string;
}

export interface RequiredTool {
  id: string;
  label: string;
  tool?: { found?: boolean; version?: string; compatible?: boolean };
}

export interface EnvironmentReport {
  conflicts?: EnvironmentConflict[];
  diskFreeBytes?: number;
  requiredTools?: RequiredTool[];
  [member: string]: unknown;
}

export interface InstallPreflightReply {
  installed?: boolean;
  currentVersion?: string;
  targetVersion?: string;
  estimatedSpaceBytes?: number;
  availableSpaceBytes?: number;
  diskCompatible?: boolean;
  requiredTools?: RequiredTool[];
  environment?: EnvironmentReport;
  [member: string]: unknown;
}

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

/** A disk size: "未知", whole MB below 1 GiB, else GB with one decimal. */
export function sizeText(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '未知';
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  return `${Math.round(bytes / MIB)} MB`;
}

export function requiredTools(reply: InstallPreflightReply): RequiredTool[] {
  const tools = Array.isArray(reply.requiredTools) ? reply.requiredTools : reply.environment?.requiredTools;
  return Array.isArray(tools) ? tools.filter(isRecord) as unknown as RequiredTool[] : [];
}

export function conflictsOf(reply: InstallPreflightReply | null): EnvironmentConflict[] {
  const conflicts = reply?.environment?.conflicts;
  return Array.isArray(conflicts) ? conflicts : [];
}

function toolText(tool: RequiredTool): string {
  const state = tool.tool ?? {};
  if (!state.found) return `${tool.label} 未找到`;
  if (state.version) return `${tool.label} ${state.version}`;
  return `${tool.label} ${state.compatible === false ? '无法运行' : '已找到'}`;
}

/** The line of facts under the dialog's heading, parts joined by " · ". */
export function preflightDetail(reply: InstallPreflightReply): string {
  const parts = [
    reply.installed ? `当前版本 ${reply.currentVersion || '已安装'}` : '尚未安装',
    reply.targetVersion ? `可用版本 ${reply.targetVersion}` : '',
    ...requiredTools(reply).map(toolText),
    `可用空间 ${sizeText(reply.availableSpaceBytes ?? reply.environment?.diskFreeBytes)}`,
    `预计需要 ${sizeText(reply.estimatedSpaceBytes)}`,
  ];
  return parts.filter((part) => part !== '').join(' · ');
}

const COMPONENT_TOOLS = new Set(['python', 'python3', 'uv']);

/** The labels of the runtime components the install prepares itself. */
export function componentLabels(reply: InstallPreflightReply): string[] {
  return requiredTools(reply)
    .filter((tool) => COMPONENT_TOOLS.has(tool.id))
    .map((tool) => tool.label);
}

import { invokeCommand } from '../bridge/invoke';
import { isDesktopShell } from '../bridge/shell';
import { readLocal, writeLocal } from '../platform/local_store';

// The desktop's terminal and start-at-sign-in settings, with what the page
// answers in its place outside the desktop.

export interface TerminalOption {
  id: string;
  label: string;
}

export interface TerminalSettings {
  platform: string;
  selected: string;
  options: TerminalOption[];
}

export interface AutoStartSettings {
  supported: boolean;
  enabled: boolean;
}

export const TERMINAL_PREFERENCE_KEY = 'orvane-terminal-preference';

function browserTerminals(): { platform: string; options: TerminalOption[] } {
  const agent = navigator.userAgent;
  if (/Windows/i.test(agent)) {
    return { platform: 'windows', options: [{ id: 'powershell', label: 'PowerShell' }, { id: 'cmd', label: '命令提示符 (CMD)' }] };
  }
  if (/Mac/i.test(agent)) return { platform: 'macos', options: [{ id: 'terminal', label: 'Terminal.app' }] };
  return { platform: 'unsupported', options: [] };
}

function browserTerminalSettings(): TerminalSettings {
  const { platform, options } = browserTerminals();
  const stored = readLocal(TERMINAL_PREFERENCE_KEY);
  const selected = options.some((option) => option.id === stored) ? stored! : (options[0]?.id ?? '');
  return { platform, selected, options };
}

export async function readTerminalSettings(): Promise<TerminalSettings> {
  return isDesktopShell() ? invokeCommand<TerminalSettings>('terminal_settings') : browserTerminalSettings();
}

export async function setTerminalPreference(terminalId: string): Promise<TerminalSettings> {
  if (isDesktopShell()) return invokeCommand<TerminalSettings>('set_terminal_preference', { terminalId });
  const settings = browserTerminalSettings();
  if (!settings.options.some((option) => option.id === terminalId)) throw new Error('所选终端不可用');
  writeLocal(TERMINAL_PREFERENCE_KEY, terminalId);
  return { ...settings, selected: terminalId };
}

export async function readAutoStartSettings(): Promise<AutoStartSettings> {
  return isDesktopShell() ? invokeCommand<AutoStartSettings>('auto_start_settings') : { supported: false, enabled: false };
}

export function setAutoStartEnabled(enabled: boolean): Promise<AutoStartSettings> {
  // Outside the desktop invokeCommand refuses with the operation's own text.
  return invokeCommand<AutoStartSettings>('set_auto_start_enabled', { enabled });
}

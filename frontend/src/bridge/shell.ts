// The desktop shell's scripting interface as the page sees it. orvane-desktop
// installs it in the page's top frame before any page script runs; the
// contract is written out in CONTRACT.md beside this file.

/** Wire form of a channel inside a command's arguments. */
export interface ChannelRef {
  readonly __orvaneChannel: number;
}

export interface OrvaneShell {
  /** Calls a desktop command; rejects with the command's error text (a plain string). */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Opens a channel whose messages the desktop delivers in order to onMessage. */
  channel(onMessage: (message: unknown) => void): ChannelRef;
  /** Forgets a channel; later sends from the desktop fail. */
  closeChannel(channel: ChannelRef): void;
  /** Runs one of the window operations that the page may use (no args: null). */
  window(operation: string, args?: Record<string, unknown> | null): Promise<unknown>;
  /** Subscribes to a window event ("moved", "resized", "scale-changed"); answers the listener id. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(id: number): Promise<void>;
  /** The platform service address the desktop was told to use, when it was. */
  readonly platformApiUrl?: string;
}

declare global {
  interface Window {
    __ORVANE_SHELL__?: OrvaneShell;
  }
}

export function desktopShell(): OrvaneShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__ORVANE_SHELL__;
}

export function isDesktopShell(): boolean {
  return desktopShell() !== undefined;
}

/** The shell's invoke without failure reporting; rejects outside the shell. */
export function rawInvoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const shell = desktopShell();
  if (!shell) return Promise.reject(new Error(desktopOnlyText(command)));
  return shell.invoke(command, args);
}

// Operations that explain themselves when the page runs outside the desktop.
const DESKTOP_ONLY_TEXTS: Readonly<Record<string, string>> = {
  execute_api_config_script: '执行 Agent API 配置脚本需要 Orvane Desktop',
  local_runtime_versions: '本机版本信息仅在 Orvane Desktop 中可用',
  force_restart_task_daemon: '本机服务重启仅在 Orvane Desktop 中可用',
  set_auto_start_enabled: '登录启动设置仅在 Orvane Desktop 中可用',
  routing_command: '本地路由配置需要 Orvane Desktop',
};

export const DESKTOP_UNAVAILABLE_TEXT = '此功能需要 Orvane Desktop';

export function desktopOnlyText(command: string): string {
  return DESKTOP_ONLY_TEXTS[command] ?? DESKTOP_UNAVAILABLE_TEXT;
}

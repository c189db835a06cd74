import type { Page } from 'playwright-core';
import { installFakeShell, type FakeShellOptions } from './init_script';

// The desktop's command names: anything else is "Command <name> not found",
// exactly as the real dispatcher answers.
export const DESKTOP_COMMANDS: ReadonlySet<string> = new Set([
  'agent_runtime_list', 'agent_task_status', 'agent_task_cancel', 'agent_task_continue_chatgpt_install',
  'agent_task_list', 'agent_task_log', 'environment_check', 'agent_preflight', 'agent_status',
  'agent_api_proxy_clear_all', 'agent_api_proxy_status', 'force_restart_task_daemon',
  'refresh_agent_runtime_cache', 'agent_config_read', 'agent_config_write', 'agent_config_write_raw',
  'apply_runtime_config_files', 'execute_api_config_script', 'finish_api_config_script', 'daemon_state_get',
  'daemon_state_put', 'api_catalog_refresh', 'routing_command', 'desktop_download_update', 'agent_action',
  'record_client_diagnostic', 'queue_client_diagnostic', 'api_reachability_check', 'session_list',
  'session_list_page', 'session_recovery_index', 'session_bind_native_id', 'session_rename',
  'session_open_directory', 'session_stop', 'session_restart', 'agent_api_proxy_start', 'agent_api_proxy_stop',
  'desktop_update_info', 'pick_working_directory', 'default_working_directory', 'local_runtime_versions',
  'device_identity', 'session_stream_start', 'session_stream_close', 'session_attach', 'session_resize',
  'set_diagnostics_enabled', 'set_auto_start_enabled', 'terminal_settings', 'set_terminal_preference',
  'open_log_directory', 'diagnostics_pending', 'diagnostics_ack', 'open_external_url', 'session_write',
  'session_open_system_terminal', 'desktop_install_update', 'host_system_info', 'auto_start_settings',
  'diagnostics_settings',
]);

export const WINDOW_OPERATIONS: ReadonlySet<string> = new Set([
  'center', 'current_monitor', 'inner_size', 'is_maximized', 'is_minimized', 'maximize', 'outer_position',
  'outer_size', 'scale_factor', 'set_max_size', 'set_min_size', 'set_position', 'set_size', 'set_theme', 'unmaximize',
]);

export const WINDOW_EVENTS: ReadonlySet<string> = new Set(['moved', 'resized', 'scale-changed']);

export interface Call {
  kind: 'invoke' | 'window';
  name: string;
  args: Record<string, unknown>;
}

export interface ChannelRef {
  __orvaneChannel: number;
}

/** What a scripted command can do besides answering: send on its channels. */
export interface CommandContext {
  send(channel: unknown, message: unknown): Promise<boolean>;
}

export type Handler = (args: Record<string, unknown>, context: CommandContext) => unknown;

/** Thrown by a handler to reject with a plain text, as the desktop does. */
export class Rejection {
  constructor(readonly text: string) {}
}

type Request =
  | { kind: 'invoke'; command: string; args: Record<string, unknown> }
  | { kind: 'window'; operation: string; args: Record<string, unknown> | null }
  | { kind: 'listen'; event: string }
  | { kind: 'unlisten'; id: number };

type Reply = { ok: true; value: unknown } | { ok: false; error: string };

/**
 * The desktop side of the fake shell, in Node: in-memory daemon state and
 * diagnostics files, scripted command answers, channel pushes in order, and a
 * log of every call.
 */
export class FakeDesktop {
  readonly calls: Call[] = [];
  readonly daemonState = new Map<string, unknown>();
  /** client-diagnostics.jsonl and client-diagnostics.pending.jsonl. */
  readonly diagnosticsLog: Record<string, unknown>[] = [];
  readonly pendingQueue: Record<string, unknown>[] = [];
  diagnosticsEnabled = true;
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<number, string>();
  private nextListener = 1;
  private page?: Page;
  private delivery: Promise<unknown> = Promise.resolve();

  constructor(private readonly options: FakeShellOptions = {}) {
    this.answer('daemon_state_get', (args) => this.daemonState.get(String(args.key)) ?? null);
    this.answer('daemon_state_put', (args) => {
      if (args.value === null) this.daemonState.delete(String(args.key));
      else this.daemonState.set(String(args.key), args.value);
      return null;
    });
    this.answer('diagnostics_settings', () => ({ enabled: this.diagnosticsEnabled }));
    this.answer('record_client_diagnostic', (args) => {
      if (this.diagnosticsEnabled) this.diagnosticsLog.push(eventOf(args));
      return null;
    });
    this.answer('queue_client_diagnostic', (args) => {
      if (this.diagnosticsEnabled) this.pendingQueue.push(eventOf(args));
      return null;
    });
    this.answer('diagnostics_pending', () => (this.diagnosticsEnabled ? this.pendingQueue.slice(0, 64) : []));
    this.answer('diagnostics_ack', (args) => {
      this.pendingQueue.splice(0, Number(args.count));
      return null;
    });
    this.answer('inner_size', () => ({ width: 1360, height: 860 }));
  }

  answer(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  reject(command: string, text: string): this {
    return this.answer(command, () => {
      throw new Rejection(text);
    });
  }

  /** Answers each value in turn and repeats the last: a Rejection rejects, a Handler is run. */
  answerInTurn(command: string, ...answers: unknown[]): this {
    let served = 0;
    return this.answer(command, (args, context) => {
      const answer = answers[Math.min(served, answers.length - 1)];
      served += 1;
      if (answer instanceof Rejection) throw answer;
      return typeof answer === 'function' ? (answer as Handler)(args, context) : answer;
    });
  }

  callsOf(name: string): Call[] {
    return this.calls.filter((call) => call.name === name);
  }

  /** Installs the shell in every page load of `page`. */
  async attach(page: Page): Promise<void> {
    this.page = page;
    await page.exposeBinding('__orvaneFakeDesktop', (_source, request: Request) => this.handle(request));
    await page.addInitScript(installFakeShell, this.options);
  }

  /** Sends a window event to the page's listeners of that event; resolves when delivered. */
  emitWindowEvent(event: string, payload: unknown): Promise<unknown> {
    const ids = [...this.listeners].filter(([, name]) => name === event).map(([id]) => id);
    return this.enqueue(async () => {
      for (const id of ids) await this.page!.evaluate(([i, p]) => (window as any).__orvaneFakeShellEmit(i, p), [id, payload] as const);
    });
  }

  private send(channel: unknown, message: unknown): Promise<boolean> {
    const id = (channel as ChannelRef | null)?.__orvaneChannel;
    if (typeof id !== 'number') return Promise.resolve(false);
    return this.enqueue(() =>
      this.page!.evaluate(([i, m]) => (window as any).__orvaneFakeShellDeliver(i, m) as boolean, [id, message] as const),
    ).catch(() => false);
  }

  // One delivery at a time, so messages reach the page in the order sent.
  private enqueue<T>(deliver: () => Promise<T>): Promise<T> {
    const next = this.delivery.then(deliver, deliver);
    this.delivery = next.catch(() => {});
    return next;
  }

  private async handle(request: Request): Promise<Reply> {
    switch (request.kind) {
      case 'invoke':
        this.calls.push({ kind: 'invoke', name: request.command, args: request.args });
        if (!DESKTOP_COMMANDS.has(request.command)) return { ok: false, error: `Command ${request.command} not found` };
        return this.run(request.command, request.args);
      case 'window':
        this.calls.push({ kind: 'window', name: request.operation, args: request.args ?? {} });
        if (!WINDOW_OPERATIONS.has(request.operation)) {
          return { ok: false, error: `Window operation ${request.operation} not allowed` };
        }
        return this.run(request.operation, request.args ?? {});
      case 'listen': {
        if (!WINDOW_EVENTS.has(request.event)) return { ok: false, error: `Window event ${request.event} not allowed` };
        const id = this.nextListener++;
        this.listeners.set(id, request.event);
        return { ok: true, value: id };
      }
      case 'unlisten':
        this.listeners.delete(request.id);
        return { ok: true, value: null };
    }
  }

  private async run(name: string, args: Record<string, unknown>): Promise<Reply> {
    const handler = this.handlers.get(name);
    if (!handler) return { ok: true, value: null };
    try {
      const value = await handler(args, { send: (channel, message) => this.send(channel, message) });
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      if (error instanceof Rejection) return { ok: false, error: error.text };
      return { ok: false, error: `fake desktop: ${String(error)}` };
    }
  }
}

function eventOf(args: Record<string, unknown>): Record<string, unknown> {
  const event = args.event;
  return typeof event === 'object' && event !== null ? (event as Record<string, unknown>) : {};
}

// Runs in the page before any page script (Playwright init script): defines
// window.__ORVANE_SHELL__ as the desktop does, forwarding every call to the
// Node fake desktop through the exposed binding. Serialised with toString, so
// it must not refer to anything outside itself.

export interface FakeShellOptions {
  platformApiUrl?: string;
}

export function installFakeShell(options: FakeShellOptions): void {
  if (window.top !== window) return; // the desktop serves only the top frame
  type Reply = { ok: true; value: unknown } | { ok: false; error: string };
  const w = window as unknown as Record<string, unknown>;
  const toDesktop = (request: Record<string, unknown>) =>
    (w.__orvaneFakeDesktop as (request: unknown) => Promise<Reply>)(request);
  const settle = async (request: Record<string, unknown>) => {
    const reply = await toDesktop(request);
    if (!reply.ok) throw reply.error; // plain text, as the desktop rejects
    return reply.value;
  };
  const channels = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextChannel = 1;

  // The fake desktop calls these to push channel messages and window events.
  w.__orvaneFakeShellDeliver = (id: number, message: unknown): boolean => {
    const onMessage = channels.get(id);
    if (!onMessage) return false;
    onMessage(message);
    return true;
  };
  w.__orvaneFakeShellEmit = (id: number, payload: unknown): boolean => {
    const listener = listeners.get(id);
    if (!listener) return false;
    listener.handler(payload);
    return true;
  };

  const shell = {
    invoke: (command: string, args?: Record<string, unknown>) =>
      settle({ kind: 'invoke', command, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) }),
    channel(onMessage: (message: unknown) => void) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return { __orvaneChannel: id };
    },
    closeChannel(ref: { __orvaneChannel: number }) {
      channels.delete(ref.__orvaneChannel);
    },
    window: (operation: string, args?: Record<string, unknown> | null) =>
      settle({ kind: 'window', operation, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) }),
    async listen(event: string, handler: (payload: unknown) => void) {
      const id = (await settle({ kind: 'listen', event })) as number;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(id: number) {
      listeners.delete(id);
      await settle({ kind: 'unlisten', id });
    },
    platformApiUrl: options.platformApiUrl,
  };
  if (shell.platformApiUrl === undefined) delete (shell as { platformApiUrl?: string }).platformApiUrl;
  Object.defineProperty(window, '__ORVANE_SHELL__', { value: Object.freeze(shell), configurable: false, writable: false });
}

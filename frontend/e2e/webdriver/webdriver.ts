import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import type { Evaluate } from '../bridge_contract';

// A small W3C WebDriver client (HTTP + JSON) and a runner for WebKitWebDriver
// under its own Xvfb: Playwright cannot drive WebKitGTK, and the desktop's
// window is a WebKitGTK view.

export interface DriverProcess {
  url: string;
  stop(): Promise<void>;
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  await new Promise((resolve) => server.close(resolve));
  return typeof address === 'object' && address ? address.port : 0;
}

/** Starts WebKitWebDriver inside `xvfb-run -a` with the given environment; resolves once it is ready. */
export async function startWebKitWebDriver(env: NodeJS.ProcessEnv): Promise<DriverProcess> {
  const port = await freePort();
  const child: ChildProcess = spawn(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1920x1080x24', 'WebKitWebDriver', `--port=${port}`],
    { env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...env }, stdio: ['ignore', 'ignore', 'pipe'], detached: true },
  );
  let stderr = '';
  child.stderr?.on('data', (chunk) => (stderr += chunk));
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.exitCode !== null || child.pid === undefined) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    process.kill(-child.pid, 'SIGTERM'); // xvfb-run, Xvfb and the driver share the group
    await exited;
  };
  const deadline = Date.now() + 30_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${stderr}`);
    try {
      const status = (await (await fetch(`${url}/status`)).json()) as { value?: { ready?: boolean } };
      if (status.value?.ready) return { url, stop };
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`WebKitWebDriver did not get ready: ${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class WebDriverSession {
  private constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  /** A new session whose browser is `binary` started with `args`. */
  static async create(driverUrl: string, binary: string, args: string[] = []): Promise<WebDriverSession> {
    const value = (await request(driverUrl, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string };
    return new WebDriverSession(driverUrl, value.sessionId);
  }

  private command(method: string, path: string, body?: unknown): Promise<unknown> {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url: string): Promise<unknown> {
    return this.command('POST', '/url', { url });
  }

  async currentUrl(): Promise<string> {
    return (await this.command('GET', '/url')) as string;
  }

  execute<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.command('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  /** The script's last argument is the callback that ends it. */
  executeAsync<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.command('POST', '/execute/async', { script, args }) as Promise<T>;
  }

  /** Runs a function in the page like Playwright's evaluate: its (awaited) result, or its failure. */
  readonly evaluate: Evaluate = async (fn, arg) => {
    const script = `const done = arguments[arguments.length - 1];
      const fn = (${fn.toString()});
      Promise.resolve().then(() => fn(arguments[0])).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error: error instanceof Error ? error.message : error }));`;
    const outcome = await this.executeAsync<{ ok: boolean; value?: unknown; error?: unknown }>(script, [arg ?? null]);
    if (!outcome.ok) throw new Error(`page function failed: ${JSON.stringify(outcome.error)}`);
    return outcome.value as never;
  };

  /** Types `text` into the first element `selector` matches through the keyboard (W3C key codes for special keys, e.g. "\uE007" Enter). */
  async sendKeys(selector: string, text: string): Promise<void> {
    const element = (await this.command('POST', '/element', { using: 'css selector', value: selector })) as Record<string, string>;
    await this.command('POST', `/element/${Object.values(element)[0]}/value`, { text });
  }

  async windowRect(): Promise<WindowRect> {
    return (await this.command('GET', '/window/rect')) as WindowRect;
  }

  async setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return (await this.command('POST', '/window/rect', rect)) as WindowRect;
  }

  /** Scripts run in the page's frame `index` from now on (null: the top frame). */
  async switchToFrame(index: number | null): Promise<void> {
    await this.command('POST', '/frame', { id: index });
  }

  /** The open script dialog's text; fails with "no such alert" while none is open. */
  async alertText(): Promise<string> {
    return (await this.command('GET', '/alert/text')) as string;
  }

  /** Answers the open script dialog: OK, or Cancel when `accept` is false. */
  async answerAlert(accept: boolean): Promise<void> {
    await this.command('POST', accept ? '/alert/accept' : '/alert/dismiss', {});
  }

  async setScriptTimeout(ms: number): Promise<void> {
    await this.command('POST', '/timeouts', { script: ms });
  }

  async delete(): Promise<void> {
    await this.command('DELETE', '');
  }
}

async function request(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as { value: unknown };
  const value = answer.value as { error?: string; message?: string } | null;
  // Errors come with a 4xx/5xx status; a script's own result may hold an "error" member.
  if (!response.ok) {
    throw new WebDriverError(value?.error ?? `HTTP ${response.status}`, value?.message ?? '');
  }
  return answer.value;
}

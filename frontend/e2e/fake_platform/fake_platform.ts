import { spawn, type ChildProcess } from 'node:child_process';
import { request } from 'node:https';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// The program to run; the shared fake of tests/support speaks the same
// command line and can take its place.
const SERVER = process.env.ORVANE_FAKE_PLATFORM ?? new URL('./server.mjs', import.meta.url).pathname;

export interface ScenarioRoute {
  method: string;
  path: string;
  responses: ScenarioResponse[];
}

export interface ScenarioResponse {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  /** Not sent until `release()`. */
  hold?: boolean;
  /** Headers (with the whole body's Content-Length) and this many bytes of the body now, the rest on `release()`. */
  holdAfter?: number;
  /** Routes whose responses change once this one is sent. */
  then?: ScenarioRoute[];
}

export interface Scenario {
  routes: ScenarioRoute[];
}

export interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string;
}

export interface FakePlatform {
  url: string;
  requests(): LoggedRequest[];
  /** Sends every held response. */
  release(): Promise<void>;
  /** Replaces these routes' responses from now on (others stay). */
  setRoutes(routes: ScenarioRoute[]): Promise<void>;
  stop(): Promise<void>;
}

export interface FakePlatformOptions {
  /** Serve HTTPS with this certificate (the browser trusts it by its key). */
  certificate?: { certPath: string; keyPath: string };
}

export async function startFakePlatform(scenario: Scenario, options: FakePlatformOptions = {}): Promise<FakePlatform> {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-fake-platform-'));
  const scenarioPath = join(dir, 'scenario.json');
  const logPath = join(dir, 'requests.jsonl');
  writeFileSync(scenarioPath, JSON.stringify(scenario));
  const tls = options.certificate ? ['--tls-cert', options.certificate.certPath, '--tls-key', options.certificate.keyPath] : [];
  const child: ChildProcess = spawn(process.execPath, [SERVER, '--scenario', scenarioPath, '--log', logPath, ...tls], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error('fake platform did not start')), 10_000);
    child.once('exit', (code) => reject(new Error(`fake platform exited with ${code}`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening (\S+)$/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`fake platform said: ${line}`));
    });
  });
  return {
    url,
    requests() {
      if (!existsSync(logPath)) return [];
      return readFileSync(logPath, 'utf8')
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => JSON.parse(line) as LoggedRequest);
    },
    async release() {
      if (!options.certificate) {
        await fetch(`${url}/__fake/release`, { method: 'POST' });
        return;
      }
      // Node's fetch trusts no test authority: this request trusts exactly the server's certificate.
      const ca = readFileSync(options.certificate.certPath);
      await new Promise<void>((resolve, reject) => {
        const sent = request(`${url}/__fake/release`, { method: 'POST', ca }, (response) => {
          response.resume();
          response.on('end', resolve);
        });
        sent.on('error', reject);
        sent.end();
      });
    },
    async setRoutes(routes) {
      const reply = await fetch(`${url}/__fake/routes`, { method: 'POST', body: JSON.stringify({ routes }) });
      if (!reply.ok) throw new Error(`fake platform refused the routes: ${reply.status}`);
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

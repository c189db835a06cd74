import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { ScenarioRoute } from '../fake_platform/fake_platform';
import { route, type CatalogEntry } from './agents';
import { scriptWorkflows } from './scripted_agent';

// An Agent that the fake platform publishes for the real desktop and daemon:
// its catalog entry and a runtime configuration with one workflow per
// lifecycle operation, each one step that runs one bash script. The scripts
// keep the installation in a folder of the test's ("version", and
// "bin/<agent>" as the Agent's command), so the daemon's job runner installs
// it and the desktop's detection finds it.
//
//   const agent = new LifecycleAgent('fake-agent', mkdtempSync(join(tmpdir(), 'agent-')));
//   agent.gate('install', 'echo downloading\n');  // prints, then waits for agent.open('install')
//   desktop = await startRealDesktop(bin, [...firstStartRoutes(), ...platformRoutes([agent.catalogEntry()], agent.configRoute())]);

export type LifecycleOperation = 'install' | 'upgrade' | 'uninstall' | 'detect' | 'startSession';

const quoted = (text: string) => `'${text.replaceAll("'", `'\\''`)}'`;

export class LifecycleAgent {
  readonly scripts: Record<string, string>;
  private readonly gates = new Set<string>();

  constructor(
    readonly agentId: string,
    readonly dir: string,
    readonly catalogFields: Partial<CatalogEntry> = {},
  ) {
    const home = quoted(dir);
    const command = quoted(join(dir, 'bin', agentId));
    const installs = (version: string) =>
      `set -e\nmkdir -p ${home}/bin\nprintf '#!/bin/bash\\necho "${agentId} ${version} ready"\\nwhile read -r line; do echo "agent got: $line"; done\\n' > ${command}\n` +
      `chmod +x ${command}\necho ${version} > ${home}/version\necho installed ${version}\n`;
    this.scripts = {
      install: installs('1.0.0'),
      upgrade: `test -f ${home}/version\n${installs('2.0.0')}`,
      uninstall: `rm -rf ${home}/bin ${home}/version\necho removed\n`,
      detect:
        `if [ -f ${home}/version ]; then\n  echo STATUS=installed >> "$ORVANE_RESULT_FILE"\n` +
        `  echo "VERSION=$(cat ${home}/version)" >> "$ORVANE_RESULT_FILE"\n  echo COMMAND_PATH=${command} >> "$ORVANE_RESULT_FILE"\n` +
        `else\n  echo STATUS=not_installed >> "$ORVANE_RESULT_FILE"\nfi\n`,
      startSession: `exec ${command}\n`,
    };
    mkdirSync(join(dir, 'gates'), { recursive: true });
  }

  /**
   * Makes `operation`'s script print `before` and then wait until `open(operation)` before it does its work, so a test
   * can look at the task while it runs. Call it before the routes are published.
   */
  gate(operation: LifecycleOperation, before = ''): void {
    this.gates.add(operation);
    const gate = quoted(join(this.dir, 'gates', operation));
    this.scripts[operation] = `${before}while [ ! -e ${gate} ]; do sleep 0.05; done\n${this.scripts[operation]}`;
  }

  open(operation: LifecycleOperation): void {
    if (!this.gates.has(operation)) throw new Error(`${operation} has no gate`);
    writeFileSync(join(this.dir, 'gates', operation), '');
  }

  catalogEntry(): CatalogEntry {
    return {
      agentId: this.agentId,
      displayName: `${this.agentId} CLI`,
      description: 'an agent',
      publisher: 'Example',
      iconKey: this.agentId,
      sortOrder: 1,
      capabilities: { supportedOperations: ['install', 'upgrade', 'uninstall', 'startSession'], sessionManagement: true },
      supportedPlatforms: ['linux-x64'],
      official: true,
      openSource: false,
      ...this.catalogFields,
    };
  }

  /** The runtime configuration: one enabled workflow per script, each script with its digest. */
  runtimeConfig(): Record<string, unknown> {
    return {
      agentId: this.agentId,
      capabilities: { session: true },
      platform: 'linux-x64',
      effectiveConfig: { model: 'm1' },
      configRevision: 'r1',
      supported: true,
      ...scriptWorkflows(this.agentId, this.scripts),
    };
  }

  /**
   * The runtime configuration's route; the catalog route is the caller's (platformRoutes of ./agents takes
   * `catalogEntry()` with the other Agents).
   */
  configRoute(): ScenarioRoute {
    return route('GET', `/v1/agents/${this.agentId}/runtime-config`, { body: this.runtimeConfig() });
  }
}

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface TestHome {
  dir: string;
  /** This process's environment with HOME, LOCALAPPDATA, XDG_* and TMPDIR in the test's own folder. */
  env: NodeJS.ProcessEnv;
  remove(): void;
}

export function makeTestHome(): TestHome {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-home-'));
  return {
    dir,
    env: {
      ...process.env,
      HOME: dir,
      LOCALAPPDATA: join(dir, 'localappdata'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      XDG_STATE_HOME: join(dir, 'state'),
      XDG_RUNTIME_DIR: dir,
      TMPDIR: dir,
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

import { execFileSync, spawnSync } from 'node:child_process';
import { generateKeyPairSync, sign } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakePlatform, type FakePlatform } from '../fake_platform/fake_platform';
import { startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';
import { makeTestCertificate, type TestCertificate } from '../support/test_certificate';
import type { WebDriverSession } from '../webdriver/webdriver';

// The update flow in the real orvane-desktop window: a policy that blocks the
// running version, the package downloaded by the desktop over HTTPS from a
// loopback server whose authority the desktop trusts through its setting,
// progress on the channel, then the signed package is installed by the
// system's package tool and the desktop exits with status 0. Installing needs
// root (CI runs as root); the package is removed again.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;
const PACKAGE = 'orvane-update-probe-page';
const CAN_INSTALL =
  process.getuid?.() === 0 && spawnSync('sh', ['-c', 'command -v dpkg-deb && command -v apt-get']).status === 0;

/**
 * A package of about two MiB, uncompressed and plain ASCII, so that the fake
 * server (which answers text) carries it unchanged.
 */
function buildPackage(dir: string): string {
  const root = join(dir, 'probe');
  mkdirSync(join(root, 'DEBIAN'), { recursive: true });
  mkdirSync(join(root, 'usr', 'share', PACKAGE), { recursive: true });
  writeFileSync(
    join(root, 'DEBIAN', 'control'),
    `Package: ${PACKAGE}\nVersion: 999.0.1\nArchitecture: all\nMaintainer: Orvane tests <tests@orvane.invalid>\nDescription: update probe\n`,
  );
  writeFileSync(join(root, 'usr', 'share', PACKAGE, 'padding'), '#'.repeat(2_000_000));
  const built = join(dir, 'probe.deb');
  execFileSync('dpkg-deb', ['-Znone', '--root-owner-group', '--build', root, built], { stdio: 'ignore' });
  return readFileSync(built, 'latin1');
}

const packageStatus = () => spawnSync('dpkg-query', ['-W', '-f=${Status}', PACKAGE], { encoding: 'utf8' }).stdout;
const removePackage = () =>
  spawnSync('apt-get', ['-o', 'DPkg::Lock::Timeout=120', 'purge', '-y', PACKAGE], { stdio: 'ignore', timeout: 150_000 });

/** An Ed25519 key pair: the public key as the desktop's setting takes it, and a signer. */
function makePublisher() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = publicKey.export({ type: 'spki', format: 'der' }).subarray(-32);
  return { key: raw.toString('base64'), sign: (data: string) => sign(null, Buffer.from(data), privateKey).toString('base64') };
}

describe.skipIf(!CAN_INSTALL)('the desktop update in the real window', () => {
  let desktop: RealDesktop | undefined;
  let downloads: FakePlatform | undefined;
  let certificate: TestCertificate | undefined;
  let session: WebDriverSession;
  let status: string;
  let half: number;

  beforeAll(async () => {
    removePackage();
    certificate = makeTestCertificate();
    const publisher = makePublisher();
    // Files of the run: made before the desktop's home exists, so they live beside the certificate.
    const dir = join(certificate.certPath, '..');
    status = join(dir, 'desktop-status');
    // The driver starts this wrapper, which keeps the desktop's exit status.
    const wrapper = join(dir, 'desktop-wrapper');
    writeFileSync(wrapper, `#!/bin/bash\n'${DESKTOP}' "$@"\necho $? > '${status}.tmp'\nmv '${status}.tmp' '${status}'\n`);
    chmodSync(wrapper, 0o700);
    // Half of it comes at once, the rest when the test releases it.
    const built = buildPackage(dir);
    half = Math.ceil(built.length / 2);
    downloads = await startFakePlatform(
      {
        routes: [
          { method: 'GET', path: '/releases/orvane_999.0.1_amd64.deb', responses: [{ body: built, holdAfter: half }] },
          { method: 'GET', path: '/releases/orvane_999.0.1_amd64.deb.sig', responses: [{ body: publisher.sign(built) }] },
        ],
      },
      { certificate },
    );
    const policy = {
      enabled: true,
      maxBlockedVersion: '999.0.0',
      targetVersion: '999.0.1',
      message: '',
      downloads: [{ platform: 'linux-x64', urls: [`${downloads.url}/releases/orvane_999.0.1_amd64.deb`] }],
    };
    desktop = await startRealDesktop(wrapper, [{ method: 'GET', path: '/v1/desktop/update-policy', responses: [{ body: policy }] }], {
      env: { ORVANE_UPDATE_PUBLISHER_KEY: publisher.key, ORVANE_UPDATE_CA_FILE: certificate.certPath },
    });
    session = desktop.session;
  });
  afterAll(async () => {
    // The window is gone by now; the daemon it started is stopped here.
    await stopRealDesktop(desktop);
    await downloads?.stop();
    certificate?.remove();
    removePackage();
  });

  const text = (selector: string) =>
    session.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', [selector]);

  it('a blocked version downloads with progress, installs the signed package, and the desktop exits with 0', async () => {
    await expect.poll(() => text('#desktop-update-title'), { timeout: 20_000 }).toBe('需要更新 Orvane');
    expect(await text('.window')).toBeNull();
    await session.execute(
      '[...document.querySelectorAll(".desktop-update-screen button")].find((b) => b.textContent === "下载并安装更新").click()',
    );

    // Half the package has come: the desktop's progress messages reach the screen.
    await expect.poll(() => text('.desktop-update-screen [role="status"]'), { timeout: 20_000 }).toContain('· 50%');
    expect(await text('.desktop-update-screen [role="status"]')).toContain('下载地址 1/1');
    expect(await session.execute<number>('return document.querySelector(".desktop-update-screen progress").value')).toBe(50);
    expect(existsSync(status)).toBe(false);

    await downloads!.release();
    await expect.poll(() => existsSync(status), { timeout: 30_000 }).toBe(true);
    expect(readFileSync(status, 'utf8')).toBe('0\n');
    await expect.poll(packageStatus, { timeout: 120_000, interval: 250 }).toBe('install ok installed');
    const requests = downloads!.requests().map((r) => r.path);
    expect(requests).toEqual(['/releases/orvane_999.0.1_amd64.deb', '/releases/orvane_999.0.1_amd64.deb.sig']);
  });
});

import { generateKeyPairSync, sign } from 'node:crypto';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakePlatform, type FakePlatform } from '../fake_platform/fake_platform';
import { startRealDesktop, stopRealDesktop, type RealDesktop } from '../support/real_desktop';
import { makeTestCertificate, type TestCertificate } from '../support/test_certificate';
import type { WebDriverSession } from '../webdriver/webdriver';

// The update flow in the real orvane-desktop window: a policy that blocks the
// running version, the installer downloaded by the desktop over HTTPS from a
// loopback server whose authority the desktop trusts through its setting,
// progress on the channel, then the signed installer runs and the desktop
// exits with status 0.
const DESKTOP = process.env.ORVANE_DESKTOP_BIN;
const MIB = 1_048_576;

/** An Ed25519 key pair: the public key as the desktop's setting takes it, and a signer. */
function makePublisher() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = publicKey.export({ type: 'spki', format: 'der' }).subarray(-32);
  return { key: raw.toString('base64'), sign: (data: string) => sign(null, Buffer.from(data), privateKey).toString('base64') };
}

describe('the desktop update in the real window', () => {
  let desktop: RealDesktop | undefined;
  let downloads: FakePlatform | undefined;
  let certificate: TestCertificate | undefined;
  let session: WebDriverSession;
  let status: string;
  let ran: string;

  beforeAll(async () => {
    certificate = makeTestCertificate();
    const publisher = makePublisher();
    // Files of the run: made before the desktop's home exists, so they live beside the certificate.
    const dir = join(certificate.certPath, '..');
    status = join(dir, 'desktop-status');
    ran = join(dir, 'installer-ran');
    // The driver starts this wrapper, which keeps the desktop's exit status.
    const wrapper = join(dir, 'desktop-wrapper');
    writeFileSync(wrapper, `#!/bin/bash\n'${DESKTOP}' "$@"\necho $? > '${status}.tmp'\nmv '${status}.tmp' '${status}'\n`);
    chmodSync(wrapper, 0o700);
    // The installer waits for the desktop to have exited, then records its arguments' count and that status.
    // Two MiB long: half of it comes at once, the rest when the test releases it.
    const script =
      `#!/bin/bash\nfor i in $(seq 600); do [ -e '${status}' ] && break; sleep 0.1; done\n` +
      `echo "$# $(cat '${status}')" > '${ran}.tmp'\nmv '${ran}.tmp' '${ran}'\nexit 0\n`;
    const installer = script + '#'.repeat(2 * MIB - script.length - 1) + '\n';
    downloads = await startFakePlatform(
      {
        routes: [
          { method: 'GET', path: '/releases/Orvane.exe', responses: [{ body: installer, holdAfter: MIB }] },
          { method: 'GET', path: '/releases/Orvane.exe.sig', responses: [{ body: publisher.sign(installer) }] },
        ],
      },
      { certificate },
    );
    const policy = {
      enabled: true,
      maxBlockedVersion: '999.0.0',
      targetVersion: '999.0.1',
      message: '',
      downloads: [{ platform: 'linux-x64', urls: [`${downloads.url}/releases/Orvane.exe`] }],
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
  });

  const text = (selector: string) =>
    session.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', [selector]);

  it('a blocked version downloads with progress, runs the signed installer, and the desktop exits with 0', async () => {
    await expect.poll(() => text('#desktop-update-title'), { timeout: 20_000 }).toBe('需要更新 Orvane');
    expect(await text('.window')).toBeNull();
    await session.execute(
      '[...document.querySelectorAll(".desktop-update-screen button")].find((b) => b.textContent === "下载并安装更新").click()',
    );

    // Half the installer has come: the desktop's progress messages reach the screen.
    await expect.poll(() => text('.desktop-update-screen [role="status"]'), { timeout: 20_000 }).toContain('正在下载 1.0 MB · 50%');
    expect(await text('.desktop-update-screen [role="status"]')).toContain('下载地址 1/1');
    expect(await session.execute<number>('return document.querySelector(".desktop-update-screen progress").value')).toBe(50);
    expect(existsSync(status)).toBe(false);

    await downloads!.release();
    await expect.poll(() => existsSync(ran), { timeout: 30_000 }).toBe(true);
    // Started without arguments, after the desktop had exited with status 0.
    expect(readFileSync(ran, 'utf8')).toBe('0 0\n');
    expect(readFileSync(status, 'utf8')).toBe('0\n');
    const requests = downloads!.requests().map((r) => r.path);
    expect(requests).toEqual(['/releases/Orvane.exe', '/releases/Orvane.exe.sig']);
  });
});

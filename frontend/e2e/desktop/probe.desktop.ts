import { it } from 'vitest';
import { makeTestHome } from '../support/test_home';
import { startWebKitWebDriver, WebDriverSession } from '../webdriver/webdriver';
it('probe timer', async () => {
  const home = makeTestHome();
  const driver = await startWebKitWebDriver(home.env);
  const session = await WebDriverSession.create(driver.url, process.env.ORVANE_DESKTOP_BIN!, ['--automation']);
  await session.setScriptTimeout(120000);
  const out = await session.evaluate(async () => {
    const s = (window as any).__ORVANE_SHELL__;
    const deltas = new Set<number>();
    let a = performance.now();
    for (let i = 0; i < 100000; i++) { const b = performance.now(); if (b !== a) { deltas.add(+(b - a).toFixed(6)); a = b; } if (deltas.size > 5) break; }
    const times: number[] = [];
    for (let i = 0; i < 2000; i++) { const t = performance.now(); await s.invoke(i % 2 ? 'terminal_settings' : 'diagnostics_settings'); times.push(performance.now() - t); }
    times.sort((x, y) => x - y);
    return { deltas: [...deltas], iso: (window as any).crossOriginIsolated, p50: times[1000], p99: times[1980], min: times[0] };
  }, null);
  console.log(JSON.stringify(out));
  await session.delete();
  await driver.stop();
  home.remove();
});

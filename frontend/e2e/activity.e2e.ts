import { afterEach, describe, expect, it } from 'vitest';
import { useHarness, type HarnessPage } from './support/harness';

const START = Date.parse('2026-01-05T08:00:00Z');

describe('activity-gated polling in Chromium', () => {
  const open = useHarness();
  let harness: HarnessPage | undefined;
  afterEach(async () => {
    await harness?.close();
    harness = undefined;
  });

  it('an idle page stops polling and resumes on a mouse move', async () => {
    harness = await open({
      desktop: (d) => d.answer('agent_task_list', () => []),
      beforeLoad: (page) => page.clock.install({ time: START }),
    });
    const { page, desktop } = harness;
    // Page time moves only when the test moves it. The installed clock ran in
    // real time while the page loaded (longer than a second on a loaded
    // machine), so pause a second past the page's own now.
    const pageNow = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(pageNow + 1_000);
    const polls = () => desktop.callsOf('agent_task_list').length;
    await page.mouse.move(5, 5);
    await page.evaluate(() => (window as any).__orvaneHarness.poll('agent_task_list', 10_000));
    await expect.poll(polls).toBe(1);

    // The task answers through the desktop, so the clock moves one interval at
    // a time and each run settles before the next tick.
    for (let step = 1; step <= 11; step += 1) {
      await page.clock.runFor(10_000);
      await expect.poll(polls).toBe(1 + step);
    }
    // No input for two minutes: the ticks stop.
    for (let step = 0; step < 6; step += 1) {
      await page.clock.runFor(10_000);
      await page.waitForTimeout(50);
    }
    const idle = polls();
    expect(idle).toBe(12);

    // The first input runs the stale poll at once; the next timer tick, a full
    // interval later, runs it again.
    await page.mouse.move(40, 40);
    await expect.poll(polls).toBe(idle + 1);
    await page.clock.runFor(10_000);
    await expect.poll(polls).toBe(idle + 2);
  });
});

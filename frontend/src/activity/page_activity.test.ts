import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Activity = typeof import('./page_activity');

const MINUTE = 60_000;

// Page activity is module state: every test starts from a fresh page.
async function freshPage(): Promise<Activity> {
  vi.resetModules();
  return import('./page_activity');
}

function move() {
  window.dispatchEvent(new Event('pointermove'));
}

describe('runWhileActive', () => {
  let activity: Activity;
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.setSystemTime(10 * MINUTE);
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    activity = await freshPage();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('runs at once, then every interval while the user is there', async () => {
    const task = vi.fn();
    const stop = activity.runWhileActive(task, 10_000);
    expect(task).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 5; i += 1) {
      await vi.advanceTimersByTimeAsync(10_000);
      move();
    }
    expect(task).toHaveBeenCalledTimes(6);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(task).toHaveBeenCalledTimes(6);
  });

  it('stops after two idle minutes; the first input runs every runner last started 30 s ago or more', async () => {
    const fast = vi.fn();
    const slow = vi.fn();
    activity.runWhileActive(fast, 10_000);
    await vi.advanceTimersByTimeAsync(100_000);
    activity.runWhileActive(slow, 10 * MINUTE);
    const fastRunsWhileActive = fast.mock.calls.length;
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    // Both went quiet at the 120 s mark and stay so.
    expect(fast.mock.calls.length).toBeLessThanOrEqual(fastRunsWhileActive + 2);
    const quietFast = fast.mock.calls.length;
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(fast).toHaveBeenCalledTimes(quietFast);
    expect(slow).toHaveBeenCalledTimes(1);

    move();
    expect(fast).toHaveBeenCalledTimes(quietFast + 1);
    expect(slow).toHaveBeenCalledTimes(2);
    // Input again soon after: nothing less than 30 s old runs again.
    await vi.advanceTimersByTimeAsync(5_000);
    move();
    expect(slow).toHaveBeenCalledTimes(2);
  });

  it('a run started by activation delays the next timer run by a full interval', async () => {
    const task = vi.fn();
    activity.runWhileActive(task, 10 * MINUTE); // run at t0
    // Keep the user present through the first timer run at t0+10.
    for (let i = 0; i < 10; i += 1) {
      await vi.advanceTimersByTimeAsync(MINUTE);
      move();
    }
    expect(task).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(4 * MINUTE);
    move(); // activation 4 minutes after the timer run
    expect(task).toHaveBeenCalledTimes(3);
    for (let i = 0; i < 16; i += 1) {
      await vi.advanceTimersByTimeAsync(MINUTE);
      move();
    }
    // The tick at t0+20 (6 minutes after the activation run) is skipped; t0+30 runs.
    expect(task).toHaveBeenCalledTimes(4);
  });

  it('never runs a task twice at once and keeps going after a failure', async () => {
    let release: () => void = () => {};
    const task = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    activity.runWhileActive(task, 1_000);
    for (let i = 0; i < 5; i += 1) {
      await vi.advanceTimersByTimeAsync(1_000);
      move();
    }
    expect(task).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(task).toHaveBeenCalledTimes(2);

    const failing = vi.fn(async () => {
      throw new Error('x');
    });
    activity.runWhileActive(failing, 1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    move();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(failing.mock.calls.length).toBeGreaterThanOrEqual(2);
  });

  it('started while inactive, runs nothing until the user returns', async () => {
    const warmUp = activity.onPageActivated(() => {});
    window.dispatchEvent(new Event('blur'));
    const task = vi.fn();
    activity.runWhileActive(task, 10_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(task).not.toHaveBeenCalled();
    window.dispatchEvent(new Event('focus'));
    expect(task).toHaveBeenCalledTimes(1);
    warmUp();
  });
});

describe('isPageActive', () => {
  let activity: Activity;
  let visibility: DocumentVisibilityState;
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.setSystemTime(10 * MINUTE);
    visibility = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    activity = await freshPage();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('is inactive before anything subscribes', () => {
    expect(activity.isPageActive()).toBe(false);
  });

  it('follows input, blur, focus and visibility', () => {
    const activated = vi.fn();
    const unsubscribe = activity.onPageActivated(activated);
    expect(activity.isPageActive()).toBe(true);
    expect(activity.isPageActive(Date.now() + 119_999)).toBe(true);
    expect(activity.isPageActive(Date.now() + 120_000)).toBe(false);

    window.dispatchEvent(new Event('blur'));
    expect(activity.isPageActive()).toBe(false);
    window.dispatchEvent(new Event('focus'));
    expect(activity.isPageActive()).toBe(true);
    expect(activated).toHaveBeenCalledTimes(1);

    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(activity.isPageActive()).toBe(false);
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(activity.isPageActive()).toBe(true);
    expect(activated).toHaveBeenCalledTimes(2);

    // Input while already active fires nothing.
    move();
    expect(activated).toHaveBeenCalledTimes(2);

    unsubscribe();
    window.dispatchEvent(new Event('blur'));
    expect(activity.isPageActive()).toBe(true); // listeners are gone
  });

  it('a later first subscription starts a fresh activity window', () => {
    activity.onPageActivated(() => {})();
    vi.setSystemTime(Date.now() + 5 * MINUTE);
    expect(activity.isPageActive()).toBe(false);
    activity.onPageActivated(() => {});
    expect(activity.isPageActive()).toBe(true);
  });

  it('starts unfocused when the document has no focus', async () => {
    vi.mocked(document.hasFocus).mockReturnValue(false);
    activity.onPageActivated(() => {});
    expect(activity.isPageActive()).toBe(false);
  });
});

// Whether somebody is looking at the window, and periodic work that runs only
// while they are: nothing polls a hidden, unfocused or idle page, and work
// that fell behind catches up when the user comes back.

export const ACTIVITY_WINDOW_MS = 120_000;
export const CATCH_UP_AFTER_ACTIVATION_MS = 30_000;
// A timer tick may run a little late and the next one on time; without this
// slack such a pair would look closer than the interval and skip a run.
const TIMER_SLACK_MS = 250;

const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'focus'] as const;

let lastInputAt = 0;
let windowFocused = true;
let listening = false;
const activationListeners = new Set<() => void>();

export function isPageActive(now: number = Date.now()): boolean {
  if (typeof document === 'undefined') return false;
  if (document.visibilityState === 'hidden') return false;
  return windowFocused && now - lastInputAt < ACTIVITY_WINDOW_MS;
}

/** Counts as user input; fires the activation callbacks when the page becomes active. */
export function notePageInput(): void {
  const now = Date.now();
  const wasActive = isPageActive(now);
  windowFocused = true;
  lastInputAt = now;
  if (!wasActive && isPageActive(now)) {
    for (const listener of [...activationListeners]) listener();
  }
}

function onBlur(): void {
  windowFocused = false;
}

function onVisibilityChange(): void {
  windowFocused = false;
  if (document.visibilityState !== 'hidden') notePageInput();
}

function install(): void {
  listening = true;
  lastInputAt = Date.now();
  windowFocused = typeof document.hasFocus === 'function' ? document.hasFocus() : true;
  for (const name of INPUT_EVENTS) window.addEventListener(name, notePageInput, { passive: true });
  window.addEventListener('blur', onBlur);
  document.addEventListener('visibilitychange', onVisibilityChange);
}

function uninstall(): void {
  for (const name of INPUT_EVENTS) window.removeEventListener(name, notePageInput);
  window.removeEventListener('blur', onBlur);
  document.removeEventListener('visibilitychange', onVisibilityChange);
  listening = false;
}

/** Calls `callback` whenever the page turns active; answers the unsubscribe function. */
export function onPageActivated(callback: () => void): () => void {
  // A wrapper per subscription, so the same callback may be subscribed twice.
  const entry = () => callback();
  activationListeners.add(entry);
  if (!listening && typeof window !== 'undefined') install();
  return () => {
    activationListeners.delete(entry);
    if (activationListeners.size === 0 && listening) uninstall();
  };
}

/**
 * Runs `task` now and every `intervalMs` while the page is active, never two
 * runs at once; when the user returns it runs at once if its last start is at
 * least 30 s old. Answers the stop function.
 */
export function runWhileActive(task: () => Promise<unknown> | unknown, intervalMs: number): () => void {
  let stopped = false;
  let inFlight = false;
  let lastStart = Number.NEGATIVE_INFINITY;

  const tick = async (afterActivation: boolean) => {
    const now = Date.now();
    if (stopped || inFlight || !isPageActive(now)) return;
    const threshold = afterActivation ? CATCH_UP_AFTER_ACTIVATION_MS : intervalMs - Math.min(TIMER_SLACK_MS, intervalMs / 10);
    if (now - lastStart < threshold) return;
    inFlight = true;
    lastStart = now;
    try {
      await task();
    } catch {
      // The task reports its own failures; the runner goes on.
    } finally {
      inFlight = false;
    }
  };

  const unsubscribe = onPageActivated(() => void tick(true));
  void tick(false);
  const timer = setInterval(() => void tick(false), intervalMs);
  return () => {
    stopped = true;
    clearInterval(timer);
    unsubscribe();
  };
}

export interface DebouncedRunner {
  /** (Re)starts the delay; a request while the step runs makes it run once more afterwards. */
  schedule(): void;
  /** Cancels the delay and every later run. */
  stop(): void;
}

/** Runs `step` once `delayMs` after the last request, never two at once; a failing step ends quietly. */
export function createDebouncedRunner(step: () => Promise<void>, delayMs: number): DebouncedRunner {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running = false;
  let again = false;
  let stopped = false;

  const run = async () => {
    timer = null;
    running = true;
    try {
      await step();
    } catch {
      // the next request tries again
    } finally {
      running = false;
      if (again && !stopped) {
        again = false;
        schedule();
      }
    }
  };

  function schedule(): void {
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => void run(), delayMs);
  }

  return {
    schedule,
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

// Keeps a failing call from flooding the diagnostics log: one record per
// operation and error text every two seconds.

export const THROTTLE_WINDOW_MS = 2000;
export const THROTTLE_PRUNE_ABOVE = 256;
export const THROTTLE_PRUNE_AGE_MS = 60000;

export class FailureThrottle {
  private readonly lastRecorded = new Map<string, number>();

  /** Whether a failure of this key at `now` is recorded; remembers it when so. */
  admit(operation: string, message: string, now: number): boolean {
    const key = `${operation}\n${message}`;
    const last = this.lastRecorded.get(key);
    if (last !== undefined && now - last < THROTTLE_WINDOW_MS) return false;
    this.lastRecorded.set(key, now);
    if (this.lastRecorded.size > THROTTLE_PRUNE_ABOVE) {
      for (const [staleKey, at] of this.lastRecorded) {
        if (now - at > THROTTLE_PRUNE_AGE_MS) this.lastRecorded.delete(staleKey);
      }
    }
    return true;
  }

  get size(): number {
    return this.lastRecorded.size;
  }
}

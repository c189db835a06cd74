import { describe, expect, it } from 'vitest';
import { FailureThrottle } from './failure_throttle';

describe('FailureThrottle', () => {
  it.each([
    { name: 'three equal failures within 2 s give one record', calls: [['op', 'e', 0], ['op', 'e', 500], ['op', 'e', 1999]], admitted: [true, false, false] },
    { name: 'another text is another record', calls: [['op', 'e', 0], ['op', 'f', 10]], admitted: [true, true] },
    { name: 'another operation is another record', calls: [['a', 'e', 0], ['b', 'e', 10]], admitted: [true, true] },
    { name: 'the same failure after 2 s is recorded again', calls: [['op', 'e', 0], ['op', 'e', 2000], ['op', 'e', 3999], ['op', 'e', 4000]], admitted: [true, true, false, true] },
    { name: 'a suppressed failure does not extend the window', calls: [['op', 'e', 0], ['op', 'e', 1500], ['op', 'e', 2100]], admitted: [true, false, true] },
  ] as const)('$name', ({ calls, admitted }) => {
    const throttle = new FailureThrottle();
    expect(calls.map(([op, text, at]) => throttle.admit(op, text, at))).toEqual(admitted);
  });

  it('prunes keys older than 60 s once it holds more than 256', () => {
    const throttle = new FailureThrottle();
    for (let i = 0; i < 200; i += 1) throttle.admit('old', `e${i}`, 0);
    for (let i = 0; i < 56; i += 1) throttle.admit('recent', `e${i}`, 50_000);
    expect(throttle.size).toBe(256);
    throttle.admit('new', 'e', 60_001);
    // The 200 entries from t=0 are gone; the 56 recent ones and the new one stay.
    expect(throttle.size).toBe(57);
    expect(throttle.admit('recent', 'e0', 51_000)).toBe(false);
    expect(throttle.admit('old', 'e0', 60_002)).toBe(true);
  });

  it('keeps every key while it holds 256 or fewer', () => {
    const throttle = new FailureThrottle();
    for (let i = 0; i < 256; i += 1) throttle.admit('old', `e${i}`, 0);
    throttle.admit('old', 'e0', 100_000);
    expect(throttle.size).toBe(256);
  });
});

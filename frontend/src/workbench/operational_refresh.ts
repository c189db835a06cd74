import { useEffect, useState } from 'react';
import { isPageActive, onPageActivated } from '../activity/page_activity';
import { reportUiFailure } from '../diagnostics/record';
import { isAccountInitialised, subscribeAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import {
  cachedOperationalSettings,
  fetchOperationalSettings,
  OPERATIONAL_SETTINGS_CHANGED_EVENT,
  OPERATIONAL_SETTINGS_REFRESH_EVENT,
  type OperationalSettings,
} from '../platform/operational_settings';

const INTERVAL_MS = 30_000;
const TRIGGER_DELAY_MS = 250;

/**
 * Keeps the window's operational settings current: a forced fetch at start
 * and whenever the account changes or someone asks, an ordinary one every
 * 30 s and when the user comes back (skipped while idle or within 30 s of the
 * last). One fetch at a time; a request meanwhile runs once after it.
 * Answers the stop function.
 */
export function startOperationalRefresher(onSettings: (settings: OperationalSettings) => void): () => void {
  let stopped = false;
  let running = false;
  let queued: { forced: boolean } | null = null;
  let lastStart = Number.NEGATIVE_INFINITY;
  let waiting: { timer: ReturnType<typeof setTimeout>; forced: boolean } | null = null;

  const refresh = async (forced: boolean): Promise<void> => {
    if (stopped || !isAccountInitialised()) return;
    if (!forced && (!isPageActive() || Date.now() - lastStart < INTERVAL_MS)) return;
    if (running) {
      queued = { forced: forced || (queued?.forced ?? false) };
      return;
    }
    running = true;
    lastStart = Date.now();
    try {
      await fetchOperationalSettings(platformBaseUrl());
    } catch (error) {
      void reportUiFailure('operational-settings-refresh', error, { errorStage: 'settings' });
    } finally {
      running = false;
      const next = queued;
      queued = null;
      if (next) void refresh(next.forced);
    }
  };

  // A newer trigger replaces a waiting one, keeping it forced if either was.
  const schedule = (forced: boolean) => {
    if (stopped) return;
    const keepForced = forced || (waiting?.forced ?? false);
    if (waiting) clearTimeout(waiting.timer);
    waiting = {
      forced: keepForced,
      timer: setTimeout(() => {
        waiting = null;
        void refresh(keepForced);
      }, TRIGGER_DELAY_MS),
    };
  };

  const onChanged = (event: Event) => {
    const detail = (event as CustomEvent<OperationalSettings>).detail;
    if (detail) onSettings(detail);
  };
  const onRefreshAsked = () => schedule(true);
  window.addEventListener(OPERATIONAL_SETTINGS_CHANGED_EVENT, onChanged);
  window.addEventListener(OPERATIONAL_SETTINGS_REFRESH_EVENT, onRefreshAsked);
  const interval = setInterval(() => schedule(false), INTERVAL_MS);
  const stopActivation = onPageActivated(() => schedule(false));
  const stopAccount = subscribeAccount(() => {
    if (!isAccountInitialised()) return;
    onSettings(cachedOperationalSettings());
    schedule(true);
  });
  void refresh(true);

  return () => {
    stopped = true;
    if (waiting) clearTimeout(waiting.timer);
    clearInterval(interval);
    stopActivation();
    stopAccount();
    window.removeEventListener(OPERATIONAL_SETTINGS_CHANGED_EVENT, onChanged);
    window.removeEventListener(OPERATIONAL_SETTINGS_REFRESH_EVENT, onRefreshAsked);
  };
}

/** The window's operational settings, kept current while the calling view is mounted. */
export function useOperationalSettings(): OperationalSettings {
  const [settings, setSettings] = useState<OperationalSettings>(() => cachedOperationalSettings());
  useEffect(() => startOperationalRefresher(setSettings), []);
  return settings;
}

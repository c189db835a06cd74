import { useEffect, useState } from 'react';
import { readTerminalSettings } from './desktop_settings';

export { NO_SYSTEM_TERMINAL_TEXT } from './terminal_text';

/**
 * Whether the desktop found a terminal program to open sessions in: true or
 * false once its settings are read, null while unknown (a failed read leaves
 * the choice to the open command, which says why it fails).
 *
 * It reads while `active` (a view that stays mounted passes whether the
 * choice is on screen) and again when the window regains the focus, so a
 * terminal installed meanwhile is found without a restart.
 */
export function useSystemTerminalAvailable(active = true): boolean | null {
  const [available, setAvailable] = useState<boolean | null>(null);
  useEffect(() => {
    if (!active) return;
    let current = true;
    const read = () => {
      readTerminalSettings().then(
        (settings) => {
          if (current && Array.isArray(settings?.options)) setAvailable(settings.options.length > 0);
        },
        () => undefined,
      );
    };
    read();
    window.addEventListener('focus', read);
    return () => {
      current = false;
      window.removeEventListener('focus', read);
    };
  }, [active]);
  return available;
}

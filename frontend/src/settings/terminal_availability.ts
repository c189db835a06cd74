import { useEffect, useState } from 'react';
import { readTerminalSettings } from './desktop_settings';

export { NO_SYSTEM_TERMINAL_TEXT } from './terminal_text';

/**
 * Whether the desktop found a terminal program to open sessions in: true or
 * false once its settings are read, null while unknown (a failed read leaves
 * the choice to the open command, which says why it fails).
 */
export function useSystemTerminalAvailable(): boolean | null {
  const [available, setAvailable] = useState<boolean | null>(null);
  useEffect(() => {
    let current = true;
    readTerminalSettings().then(
      (settings) => {
        if (current) setAvailable(settings.options.length > 0);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return available;
}

import { useEffect, useState } from 'react';
import { currentTheme, subscribeTheme, type Theme } from './appearance';

/** The page's theme, following every change. */
export function useTheme(): Theme {
  const [theme, setTheme] = useState<Theme>(currentTheme);
  useEffect(() => subscribeTheme(setTheme), []);
  return theme;
}

// The task log's lines by level, for the log panel's filter: records carry
// "DEBUG", "INFO", "WARN" or "ERROR" behind their time; captured output has
// no level and is always shown.

export type LogLevelFilter = 'all' | 'problems';

const LEVEL = /^(?:\d{1,2}:\d{2}:\d{2}\s{2})?(DEBUG|TRACE|INFO|WARN|WARNING|ERROR|FATAL)(?:\s{2}|$)/;
const PROBLEM_LEVELS = new Set(['WARN', 'WARNING', 'ERROR', 'FATAL']);

export function lineLevel(line: string): string | null {
  return LEVEL.exec(line)?.[1] ?? null;
}

function isDebug(level: string | null): boolean {
  return level === 'DEBUG' || level === 'TRACE';
}

export interface FilteredLog {
  text: string;
  /** Debug lines left out because they are folded. */
  hiddenDebug: number;
}

/** The lines shown: debug lines only when unfolded; with "problems" only warnings, errors and output. */
export function filterLog(text: string, filter: LogLevelFilter, showDebug: boolean): FilteredLog {
  if (text === '') return { text, hiddenDebug: 0 };
  let hiddenDebug = 0;
  const shown = text.split('\n').filter((line) => {
    const level = lineLevel(line);
    if (isDebug(level)) {
      if (!showDebug) hiddenDebug += 1;
      return showDebug && filter === 'all';
    }
    return filter === 'all' || level === null || PROBLEM_LEVELS.has(level);
  });
  return { text: shown.join('\n'), hiddenDebug };
}

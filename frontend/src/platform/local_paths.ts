// Paths of this machine that the page never shows: Windows drive paths, and
// on Linux the users' home folders and the daemon's socket. A path ends at a
// blank, a quote or an angle bracket.

const PATH_TAIL = `[^\\s"'<>]*`;
const POSIX_START = `(?<![\\w.~/-])`;

const LOCAL_PATH_SOURCES = [
  `\\b[A-Za-z]:\\\\${PATH_TAIL}`,
  `${POSIX_START}(?:/home/[^\\s"'<>/]+|/root)(?=[/\\s"'<>]|$)${PATH_TAIL}`,
  `${POSIX_START}/${PATH_TAIL}/orvane/[^\\s"'<>/]+\\.sock\\b`,
  `${POSIX_START}/tmp/orvane-\\d+(?=[/\\s"'<>]|$)${PATH_TAIL}`,
];

/** A fresh global, case-insensitive pattern of every local path. */
export function localPathPattern(): RegExp {
  return new RegExp(LOCAL_PATH_SOURCES.join('|'), 'gi');
}

export function holdsLocalPath(text: string): boolean {
  return localPathPattern().test(text);
}

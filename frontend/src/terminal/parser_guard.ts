// A program's output is outside input, and xterm.js 6 throws on some of it
// (an erase above the cursor at the last row of a terminal that never
// scrolled, for one). A throw inside a handler leaves xterm.js's write queue
// stuck for good: nothing written after it is ever shown. So every handler
// of the terminal's parser is wrapped: a throw is reported, the sequence
// counts as handled, and the terminal goes on with the next byte.

type Handler = (...args: never[]) => unknown;

interface ParserInternals {
  _printHandler?: Handler;
  _printHandlerFb?: Handler;
  _executeHandlers?: Record<string, Handler>;
  _executeHandlerFb?: Handler;
  _csiHandlers?: Record<string, Handler[]>;
  _csiHandlerFb?: Handler;
  _escHandlers?: Record<string, Handler[]>;
  _escHandlerFb?: Handler;
}

interface InputHandlerInternals {
  _parser?: ParserInternals;
  parse?: (...args: never[]) => unknown;
}

/** What a terminal must offer to be guarded: xterm.js's own internals. */
export interface GuardableTerminal {
  readonly _core?: { _inputHandler?: InputHandlerInternals };
}

function guarded<F extends Handler>(handler: F, fail: (error: unknown) => void, handled: unknown): F {
  return ((...args: never[]) => {
    try {
      return handler(...args);
    } catch (error) {
      fail(error);
      return handled;
    }
  }) as F;
}

function guardTable<F extends Handler>(table: Record<string, F> | undefined, fail: (error: unknown) => void, handled: unknown) {
  if (!table) return;
  for (const key of Object.keys(table)) table[key] = guarded(table[key], fail, handled);
}

function guardLists(table: Record<string, Handler[]> | undefined, fail: (error: unknown) => void) {
  if (!table) return;
  for (const list of Object.values(table)) list.forEach((handler, i) => (list[i] = guarded(handler, fail, true)));
}

/**
 * Makes the terminal survive a throwing handler; `onError` hears of each
 * throw. Returns false when the terminal's internals are not the expected
 * ones (then only a whole write's parse is guarded, or nothing).
 */
export function guardParser(terminal: object, onError: (error: unknown) => void): boolean {
  const input = (terminal as GuardableTerminal)._core?._inputHandler;
  if (!input) return false;
  const parser = input._parser;
  if (parser?._csiHandlers && parser._escHandlers && parser._executeHandlers && parser._printHandler) {
    parser._printHandler = guarded(parser._printHandler, onError, undefined);
    if (parser._printHandlerFb) parser._printHandlerFb = guarded(parser._printHandlerFb, onError, undefined);
    guardTable(parser._executeHandlers, onError, true);
    guardLists(parser._csiHandlers, onError);
    guardLists(parser._escHandlers, onError);
    for (const key of ['_executeHandlerFb', '_csiHandlerFb', '_escHandlerFb'] as const) {
      const fallback = parser[key];
      if (fallback) parser[key] = guarded(fallback, onError, undefined);
    }
  }
  // Whatever else throws loses the rest of its write, not the terminal.
  if (typeof input.parse === 'function') input.parse = guarded(input.parse.bind(input), onError, undefined);
  return true;
}

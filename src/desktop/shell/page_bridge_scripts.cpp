// The two scripts of the page's shell (see page_bridge.h).

#include "common/json.h"
#include "desktop/shell/page_bridge.h"

namespace orvane::desktop {
namespace {

// Page world, top frame of the app's pages, before any page script. Calls go
// out as "<id> <message JSON>" in an "orvane-bridge:request" event; replies
// come back as "<id> <reply JSON>", pushes as a JSON batch of
// [kind, id, payload] (0 channel message, 1 window event).
constexpr std::string_view kPageShell = R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__ORVANE_SHELL__')) return;
  const platformApiUrl = @PLATFORM_API_URL@;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Event = CustomEvent;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const errorText = (error) => String((error && error.message) || error);

  const request = (message) => new Promise((resolve, reject) => {
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      reject(errorText(error));
      return;
    }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Event('orvane-bridge:request', { detail: id + ' ' + text }));
  });

  doc.addEventListener('orvane-bridge:reply', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const space = text.indexOf(' ');
    const id = Number(text.slice(0, space));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let reply;
    try {
      reply = parse(text.slice(space + 1));
    } catch (error) {
      call.reject(errorText(error));
      return;
    }
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  });

  doc.addEventListener('orvane-bridge:push', (event) => {
    let batch;
    try {
      batch = parse(event.detail);
    } catch {
      return;
    }
    for (const [kind, id, payload] of batch) {
      const deliver = (kind === 0 ? channels : listeners).get(id);
      if (!deliver) continue;
      try {
        deliver(payload);
      } catch (error) {
        // A failing callback must not stop the messages after it.
        setTimeout(() => { throw error; });
      }
    }
  });

  const shell = {
    invoke: (command, args) => request({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    channel(onMessage) {
      if (typeof onMessage !== 'function') throw new TypeError('channel needs a function');
      const id = nextChannel++;
      channels.set(id, onMessage);
      return { __orvaneChannel: id };
    },
    closeChannel(ref) {
      const id = ref && ref.__orvaneChannel;
      if (!channels.delete(id)) return;
      request({ kind: 'closeChannel', channel: id }).catch(() => {});
    },
    window: (operation, args) =>
      request({ kind: 'window', operation: String(operation), args: args === undefined ? null : args }),
    async listen(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('listen needs a function');
      const id = await request({ kind: 'listen', event: String(event) });
      listeners.set(id, handler);
      return id;
    },
    async unlisten(id) {
      listeners.delete(id);
      await request({ kind: 'unlisten', id });
    },
  };
  if (platformApiUrl !== null) shell.platformApiUrl = platformApiUrl;
  Object.defineProperty(window, '__ORVANE_SHELL__', {
    value: Object.freeze(shell), configurable: false, writable: false, enumerable: false,
  });
})();
)JS";

// Private world, top frame of the app's pages: the only script that reaches
// the message handler.
constexpr std::string_view kRelay = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler || window.top !== window) return;
  const emit = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  document.addEventListener('orvane-bridge:request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const space = text.indexOf(' ');
    if (space < 1) return;
    const id = text.slice(0, space);
    handler.postMessage(text.slice(space + 1)).then(
      (reply) => emit('orvane-bridge:reply', id + ' ' + reply),
      (error) => emit('orvane-bridge:reply',
        id + ' ' + JSON.stringify({ ok: false, error: String((error && error.message) || error) })));
  });
  globalThis.__orvaneBridgePush = (batch) => emit('orvane-bridge:push', batch);
})();
)JS";

std::string replaced(std::string_view text, std::string_view marker, std::string_view value) {
  std::string out(text);
  out.replace(out.find(marker), marker.size(), value);
  return out;
}

}  // namespace

std::string pageShellScript(const std::optional<std::string>& platformApiUrl) {
  const json::Value url = platformApiUrl ? json::Value(*platformApiUrl) : json::Value(nullptr);
  // JSON text is a JavaScript expression; ensure_ascii keeps U+2028 and
  // friends out of the source.
  return replaced(kPageShell, "@PLATFORM_API_URL@", url.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace));
}

std::string_view bridgeRelayScript() {
  static const std::string script = replaced(kRelay, "@HANDLER@", kBridgeHandler);
  return script;
}

std::string bridgePushScript(std::string_view batch) {
  std::string script = "__orvaneBridgePush(";
  script += json::Value(std::string(batch)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  script += ");";
  return script;
}

}  // namespace orvane::desktop

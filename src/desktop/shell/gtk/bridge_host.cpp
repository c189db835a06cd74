#include "desktop/shell/gtk/bridge_host.h"

#include "desktop/shell/page_origin.h"

namespace orvane::desktop {
namespace {

void addScript(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  // Only the top frame of the app's own pages, before any page script.
  const char* const allowList[] = {"orvane://app/*", nullptr};
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowList, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Settles the page's call with `text`; the reply may come from any later
// turn of the main loop.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace

BridgeHost::BridgeHost(const CommandRegistry& registry, ManagedState& state, AppHandle* app,
                       PageBridge::WindowLookup window, const std::optional<std::string>& platformApiUrl)
    : channels_(mainThread_, *this),
      dispatcher_(registry, CommandContext(state, mainThread_, app), &channels_),
      bridge_(dispatcher_, channels_, std::move(window)),
      manager_(webkit_user_content_manager_new()) {
  const std::string world(kBridgeWorld);
  const std::string handler(kBridgeHandler);
  addScript(manager_, std::string(bridgeRelayScript()), world.c_str());
  addScript(manager_, pageShellScript(platformApiUrl), nullptr);
  // The handler exists only in the private world: page scripts and frames
  // never see it.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, handler.c_str(), world.c_str());
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&BridgeHost::onMessage), this);
}

BridgeHost::~BridgeHost() {
  g_signal_handlers_disconnect_by_data(manager_, this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(manager_);
}

void BridgeHost::attach(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(&BridgeHost::onLoadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&BridgeHost::onWebProcessTerminated), this);
  g_signal_connect(view, "destroy", G_CALLBACK(&BridgeHost::onViewDestroyed), this);
}

void BridgeHost::deliver(std::string batch) {
  if (view_ == nullptr) return;
  const std::string script = bridgePushScript(batch);
  const std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), world.c_str(), nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean BridgeHost::onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* host = static_cast<BridgeHost*>(self);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  // Only the relay of an app page can post here; the address check keeps it
  // so should a page of another origin ever be shown.
  const char* uri = host->view_ != nullptr ? webkit_web_view_get_uri(host->view_) : nullptr;
  if (uri == nullptr || !isAppPageUri(uri) || !jsc_value_is_string(message)) {
    answer(reply, context, bridgeReply(CommandAnswer::failure("the shell serves only the app's own pages")));
    return TRUE;
  }
  gsize size = 0;
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  host->bridge_.receive(text, [reply, context](std::string replyText) { answer(reply, context, replyText); });
  return TRUE;
}

void BridgeHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document replaced the page: its channels and subscriptions end.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<BridgeHost*>(self)->bridge_.pageGone();
}

void BridgeHost::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<BridgeHost*>(self)->bridge_.pageGone();
}

void BridgeHost::onViewDestroyed(GtkWidget*, gpointer self) {
  auto* host = static_cast<BridgeHost*>(self);
  host->view_ = nullptr;
  host->bridge_.pageGone();
}

}  // namespace orvane::desktop

#pragma once
// The shell's bridge on WebKitGTK: the user scripts and the message handler
// with reply of the page's shell, the dispatcher and its threads, and the
// channel pushes into the page (see ../page_bridge.h).

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "desktop/commands/channel.h"
#include "desktop/commands/command_registry.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/shell/gtk/glib_main_thread.h"
#include "desktop/shell/page_bridge.h"

namespace orvane::desktop {

class BridgeHost final : public PageSink {
 public:
  // On the main thread. `registry` outlives the host.
  BridgeHost(const CommandRegistry& registry, ManagedState& state, AppHandle* app, PageBridge::WindowLookup window,
             const std::optional<std::string>& platformApiUrl);
  ~BridgeHost() override;
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  // The content manager to create the app's view with.
  WebKitUserContentManager* contentManager() const { return manager_; }
  // The view whose pages the bridge serves.
  void attach(WebKitWebView* view);
  GlibMainThread& mainThread() { return mainThread_; }

  // PageSink
  void deliver(std::string batch) override;

 private:
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void onViewDestroyed(GtkWidget*, gpointer self);

  GlibMainThread mainThread_;
  ChannelHub channels_;
  Dispatcher dispatcher_;
  PageBridge bridge_;
  WebKitUserContentManager* manager_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace orvane::desktop

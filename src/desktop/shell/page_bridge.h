#pragma once
// The page's side of the shell, toolkit-free: what the page's
// window.__ORVANE_SHELL__ sends (commands, window operations, window event
// subscriptions, closed channels) and the scripts that define it. The window
// toolkit's half (gtk/bridge_host) carries the messages and answers.
//
// Only the top frame of the app's own pages gets the shell: a page-world
// script defines it and talks, through DOM events on the document, to a relay
// in a private script world, which alone reaches the message handler. Both
// scripts are injected into the top frame of orvane://app pages only, and the
// handler checks the view's address on every message.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/channel.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/shell/window_control.h"

namespace orvane::desktop {

// The private script world of the relay and the name of its handler.
inline constexpr std::string_view kBridgeWorld = "orvane-bridge";
inline constexpr std::string_view kBridgeHandler = "orvaneBridge";

// The page-world script that defines window.__ORVANE_SHELL__ (with
// platformApiUrl when given).
std::string pageShellScript(const std::optional<std::string>& platformApiUrl);
// The private-world relay between the page's shell and the handler.
std::string_view bridgeRelayScript();
// The script, run in the private world, that hands a batch of channel
// messages and window events to the page.
std::string bridgePushScript(std::string_view batch);

// The reply text of one message: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}.
std::string bridgeReply(const CommandAnswer& answer);

class PageBridge {
 public:
  // Called once with the reply text, on the main thread.
  using Reply = std::move_only_function<void(std::string)>;
  // The main window's operations, nullptr once it is closed.
  using WindowLookup = std::function<WindowControl*()>;

  PageBridge(Dispatcher& dispatcher, ChannelHub& channels, WindowLookup window);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Main thread: one message of the current page.
  void receive(std::string_view message, Reply reply);
  // Main thread: the page was replaced or closed; its channels and window
  // event subscriptions end.
  void pageGone();

 private:
  void invoke(json::Value& message, Reply reply);
  Result<json::Value> windowOperation(const json::Value& message);
  Result<json::Value> listen(const json::Value& message);
  Result<json::Value> unlisten(const json::Value& message);

  Dispatcher& dispatcher_;
  ChannelHub& channels_;
  WindowLookup window_;
  // The window event subscriptions of the current page.
  std::vector<std::uint64_t> listeners_;
};

}  // namespace orvane::desktop

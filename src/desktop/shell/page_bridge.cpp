#include "desktop/shell/page_bridge.h"

#include <algorithm>

#include "desktop/appcontext/window_operations.h"
#include "desktop/commands/arguments.h"
#include "desktop/commands/strict_json.h"

namespace orvane::desktop {
namespace {

json::Value sizeJson(const PhysicalSize& size) { return {{"width", size.width}, {"height", size.height}}; }
json::Value positionJson(const PhysicalPosition& position) { return {{"x", position.x}, {"y", position.y}}; }

json::Value monitorJson(const MonitorInfo& monitor) {
  return {{"name", monitor.name},
          {"position", positionJson(monitor.position)},
          {"size", sizeJson(monitor.size)},
          {"workArea", {{"position", positionJson(monitor.workArea.position)}, {"size", sizeJson(monitor.workArea.size)}}},
          {"scaleFactor", monitor.scaleFactor}};
}

json::Value eventJson(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Moved:
      return positionJson(event.position);
    case WindowEventKind::Resized:
      return sizeJson(event.size);
    case WindowEventKind::ScaleChanged:
      return {{"scaleFactor", event.scaleFactor}, {"size", sizeJson(event.size)}};
  }
  return nullptr;
}

std::optional<WindowEventKind> eventNamed(std::string_view name) {
  if (name == "moved") return WindowEventKind::Moved;
  if (name == "resized") return WindowEventKind::Resized;
  if (name == "scale-changed") return WindowEventKind::ScaleChanged;
  return std::nullopt;
}

std::string textOf(const json::Value& message, std::string_view key) {
  const auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Arguments of one window operation: numbers under keys, with the wording of
// a command's argument failures.
class WindowArgs {
 public:
  WindowArgs(std::string_view operation, const json::Value& args) : operation_(operation), args_(args) {}

  Result<double> number(std::string_view key) const {
    const json::Value* value = member(key);
    if (value == nullptr) return failure(key, "missing required key " + std::string(key));
    if (!value->is_number()) return failure(key, invalidType(*value, "f64"));
    return value->get<double>();
  }

  Result<WindowSize> size() const {
    auto width = number("width");
    if (!width) return fail(width.error());
    auto height = number("height");
    if (!height) return fail(height.error());
    auto physical = isPhysical();
    if (!physical) return fail(physical.error());
    return WindowSize{*width, *height, !*physical};
  }

  Result<WindowPosition> position() const {
    auto x = number("x");
    if (!x) return fail(x.error());
    auto y = number("y");
    if (!y) return fail(y.error());
    auto physical = isPhysical();
    if (!physical) return fail(physical.error());
    return WindowPosition{*x, *y, !*physical};
  }

  // A size, or none for null (no limit).
  Result<std::optional<WindowSize>> sizeOrNone() const {
    if (args_.is_null()) return std::optional<WindowSize>();
    auto read = size();
    if (!read) return fail(read.error());
    return std::optional<WindowSize>(*read);
  }

  // Sizes and positions are logical pixels unless "physical" is true.
  Result<bool> isPhysical() const {
    const json::Value* value = member("physical");
    if (value == nullptr || value->is_null()) return false;
    if (!value->is_boolean()) return failure("physical", invalidType(*value, "a boolean"));
    return value->get<bool>();
  }

  Result<std::optional<WindowTheme>> theme() const {
    const json::Value* value = member("theme");
    if (value == nullptr || value->is_null()) return std::optional<WindowTheme>();
    if (*value == "light") return std::optional<WindowTheme>(WindowTheme::Light);
    if (*value == "dark") return std::optional<WindowTheme>(WindowTheme::Dark);
    if (value->is_string()) return failure("theme", "unknown variant " + unexpectedValue(*value) + ", expected `light` or `dark`");
    return failure("theme", invalidType(*value, "`light`, `dark` or null"));
  }

 private:
  const json::Value* member(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    const auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
  }

  std::unexpected<Error> failure(std::string_view key, const std::string& reason) const {
    std::string message = "invalid args `";
    message.append(key).append("` for window operation `").append(operation_).append("`: ").append(reason);
    return fail(std::move(message));
  }

  std::string_view operation_;
  const json::Value& args_;
};

Result<json::Value> nullOr(const Status& status) {
  if (!status) return fail(status.error());
  return json::Value(nullptr);
}

template <typename T, typename F>
Result<json::Value> mapped(const Result<T>& result, F toJson) {
  if (!result) return fail(result.error());
  return json::Value(toJson(*result));
}

Result<json::Value> runOperation(WindowControl& window, WindowOperation operation, const WindowArgs& args) {
  switch (operation) {
    case WindowOperation::Center:
      return nullOr(window.center());
    case WindowOperation::CurrentMonitor: {
      const auto monitor = window.currentMonitorInfo();
      return monitor ? monitorJson(*monitor) : json::Value(nullptr);
    }
    case WindowOperation::InnerSize:
      return mapped(window.innerSize(), sizeJson);
    case WindowOperation::OuterSize:
      return mapped(window.outerSize(), sizeJson);
    case WindowOperation::OuterPosition:
      return mapped(window.outerPosition(), positionJson);
    case WindowOperation::ScaleFactor:
      return mapped(window.scaleFactor(), [](double factor) { return factor; });
    case WindowOperation::IsMaximized:
      return mapped(window.isMaximized(), [](bool flag) { return flag; });
    case WindowOperation::IsMinimized:
      return mapped(window.isMinimized(), [](bool flag) { return flag; });
    case WindowOperation::Maximize:
      return nullOr(window.maximize());
    case WindowOperation::Unmaximize:
      return nullOr(window.unmaximize());
    case WindowOperation::SetSize: {
      auto size = args.size();
      return size ? nullOr(window.setSize(*size)) : fail(size.error());
    }
    case WindowOperation::SetMinSize: {
      auto size = args.sizeOrNone();
      return size ? nullOr(window.setMinSize(*size)) : fail(size.error());
    }
    case WindowOperation::SetMaxSize: {
      auto size = args.sizeOrNone();
      return size ? nullOr(window.setMaxSize(*size)) : fail(size.error());
    }
    case WindowOperation::SetPosition: {
      auto position = args.position();
      return position ? nullOr(window.setPosition(*position)) : fail(position.error());
    }
    case WindowOperation::SetTheme: {
      auto theme = args.theme();
      return theme ? nullOr(window.setTheme(*theme)) : fail(theme.error());
    }
    case WindowOperation::Listen:
    case WindowOperation::Unlisten:
      break;
  }
  return fail("unreachable");
}

CommandAnswer answerOf(const Result<json::Value>& result) {
  if (!result) return CommandAnswer::failure(result.error().message());
  return {true, result->dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)};
}

Error windowClosed() { return Error("the window has been closed"); }

}  // namespace

std::string bridgeReply(const CommandAnswer& answer) {
  std::string reply = answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  reply += answer.json;
  reply += '}';
  return reply;
}

PageBridge::PageBridge(Dispatcher& dispatcher, ChannelHub& channels, WindowLookup window)
    : dispatcher_(dispatcher), channels_(channels), window_(std::move(window)) {}

PageBridge::~PageBridge() {
  if (WindowControl* window = window_()) {
    for (const std::uint64_t id : listeners_) window->unlisten(id);
  }
}

void PageBridge::receive(std::string_view raw, Reply reply) {
  auto message = parseStrictJson(raw);
  if (!message || !message->is_object()) {
    reply(bridgeReply(CommandAnswer::failure(
        "invalid shell message: " + (message ? std::string("not an object") : message.error().message()))));
    return;
  }
  const std::string kind = textOf(*message, "kind");
  if (kind == "invoke") return invoke(*message, std::move(reply));
  Result<json::Value> result = fail("invalid shell message: unknown kind " + kind);
  if (kind == "window") {
    result = windowOperation(*message);
  } else if (kind == "listen") {
    result = listen(*message);
  } else if (kind == "unlisten") {
    result = unlisten(*message);
  } else if (kind == "closeChannel") {
    const auto id = message->find("channel");
    if (id != message->end() && id->is_number_unsigned()) channels_.close(channels_.page(), id->get<std::uint64_t>());
    result = json::Value(nullptr);
  }
  reply(bridgeReply(answerOf(result)));
}

void PageBridge::invoke(json::Value& message, Reply reply) {
  Invocation invocation;
  invocation.command = textOf(message, "command");
  if (auto args = message.find("args"); args != message.end()) invocation.args = std::move(*args);
  invocation.page = channels_.page();
  invocation.respond = [reply = std::move(reply)](CommandAnswer answer) mutable { reply(bridgeReply(answer)); };
  if (!dispatcher_.dispatch(invocation)) invocation.respond(CommandAnswer::failure(commandNotFound(invocation.command)));
}

Result<json::Value> PageBridge::windowOperation(const json::Value& message) {
  const std::string name = textOf(message, "operation");
  const auto operation = windowOperationNamed(name);
  // Subscriptions go through listen and unlisten, not as operations.
  if (!operation || *operation == WindowOperation::Listen || *operation == WindowOperation::Unlisten) {
    return fail("Window operation " + name + " not allowed");
  }
  WindowControl* window = window_();
  if (window == nullptr) return fail(windowClosed());
  const auto args = message.find("args");
  static const json::Value kNoArgs;
  return runOperation(*window, *operation, WindowArgs(name, args != message.end() ? *args : kNoArgs));
}

Result<json::Value> PageBridge::listen(const json::Value& message) {
  const std::string name = textOf(message, "event");
  const auto kind = eventNamed(name);
  if (!kind) return fail("Window event " + name + " not allowed");
  WindowControl* window = window_();
  if (window == nullptr) return fail(windowClosed());
  auto id = std::make_shared<std::uint64_t>(0);
  *id = window->listen(*kind, [this, id](const WindowEvent& event) { channels_.sendEvent(*id, eventJson(event)); });
  listeners_.push_back(*id);
  return json::Value(*id);
}

Result<json::Value> PageBridge::unlisten(const json::Value& message) {
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return json::Value(nullptr);
  const auto ours = std::find(listeners_.begin(), listeners_.end(), id->get<std::uint64_t>());
  if (ours == listeners_.end()) return json::Value(nullptr);
  if (WindowControl* window = window_()) window->unlisten(*ours);
  listeners_.erase(ours);
  return json::Value(nullptr);
}

void PageBridge::pageGone() {
  if (WindowControl* window = window_()) {
    for (const std::uint64_t id : listeners_) window->unlisten(id);
  }
  listeners_.clear();
  channels_.pageGone();
}

}  // namespace orvane::desktop

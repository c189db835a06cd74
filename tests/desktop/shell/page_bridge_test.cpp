// The page's shell messages, toolkit-free: window operations and events on a
// fake window, refusals, malformed messages, channels closed by the page.

#include "desktop/shell/page_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane::desktop {
namespace {

// Runs posted work when the test says so.
class ManualMainThread final : public MainThread {
 public:
  void post(std::move_only_function<void()> task) override {
    const std::lock_guard lock(mu);
    tasks.push_back(std::move(task));
  }
  bool isCurrent() const override { return true; }
  void drain() {
    for (;;) {
      std::move_only_function<void()> task;
      {
        const std::lock_guard lock(mu);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
  std::mutex mu;
  std::deque<std::move_only_function<void()>> tasks;
};

class RecordingSink final : public PageSink {
 public:
  void deliver(std::string batch) override {
    for (const auto& entry : json::Value::parse(batch)) entries.push_back(entry);
  }
  std::vector<json::Value> entries;
};

class FakeWindow final : public WindowControl {
 public:
  std::uint64_t listen(WindowEventKind kind, std::function<void(const WindowEvent&)> handler) override {
    listeners[next] = {kind, std::move(handler)};
    return next++;
  }
  void unlisten(std::uint64_t id) override { listeners.erase(id); }
  void emit(const WindowEvent& event) {
    for (auto& [id, listener] : listeners) {
      if (listener.first == event.kind) listener.second(event);
    }
  }
  Status center() override { return record("center"); }
  std::optional<MonitorInfo> currentMonitorInfo() override { return std::nullopt; }
  Result<PhysicalSize> innerSize() override { return PhysicalSize{1320, 860}; }
  Result<bool> isMaximized() override { return false; }
  Result<bool> isMinimized() override { return fail("minimized state unknown"); }
  Status maximize() override { return record("maximize"); }
  Result<PhysicalPosition> outerPosition() override { return PhysicalPosition{-8, 20}; }
  Result<PhysicalSize> outerSize() override { return PhysicalSize{1320, 900}; }
  Result<double> scaleFactor() override { return 2.0; }
  Status setMaxSize(std::optional<WindowSize> size) override {
    return record(size ? "max " + std::to_string(size->width) : "max none");
  }
  Status setMinSize(std::optional<WindowSize> size) override {
    return record(size ? "min " + std::to_string(size->width) : "min none");
  }
  Status setPosition(WindowPosition position) override {
    return record("position " + std::to_string(position.x) + (position.logical ? "" : " physical"));
  }
  Status setSize(WindowSize size) override {
    return record("size " + std::to_string(size.height) + (size.logical ? "" : " physical"));
  }
  Status setTheme(std::optional<WindowTheme> theme) override {
    return record(!theme ? "theme system" : *theme == WindowTheme::Dark ? "theme dark" : "theme light");
  }
  Status unmaximize() override { return record("unmaximize"); }

  Status record(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
  std::map<std::uint64_t, std::pair<WindowEventKind, std::function<void(const WindowEvent&)>>> listeners;
  std::uint64_t next = 1;
  std::vector<std::string> calls;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  // The reply, parsed ({"ok", "value"} or {"ok", "error"}).
  json::Value send(const json::Value& message) { return sendText(message.dump()); }
  json::Value sendText(const std::string& text) {
    std::optional<std::string> reply;
    bridge.receive(text, [&](std::string answer) { reply = std::move(answer); });
    // Commands answer from their own threads.
    for (int i = 0; i < 5000 && !reply; ++i) {
      mainThread.drain();
      if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(reply) << "no reply to " << text;
    return reply ? json::Value::parse(*reply) : json::Value();
  }
  json::Value window(const std::string& operation, json::Value args = nullptr) {
    return send({{"kind", "window"}, {"operation", operation}, {"args", std::move(args)}});
  }
  static json::Value ok(json::Value value) { return {{"ok", true}, {"value", std::move(value)}}; }
  static json::Value error(std::string text) { return {{"ok", false}, {"error", std::move(text)}}; }

  ManualMainThread mainThread;
  RecordingSink sink;
  ManagedState state;
  CommandRegistry registry;
  FakeWindow fake;
  bool windowOpen = true;
  ChannelHub channels{mainThread, sink};
  Dispatcher dispatcher{registry, CommandContext(state, mainThread), &channels};
  PageBridge bridge{dispatcher, channels, [this]() -> WindowControl* { return windowOpen ? &fake : nullptr; }};
};

TEST_F(PageBridgeTest, WindowOperations) {
  EXPECT_EQ(window("inner_size"), ok({{"width", 1320}, {"height", 860}}));
  EXPECT_EQ(window("outer_position"), ok({{"x", -8}, {"y", 20}}));
  EXPECT_EQ(window("scale_factor"), ok(2.0));
  EXPECT_EQ(window("is_maximized"), ok(false));
  EXPECT_EQ(window("is_minimized"), error("minimized state unknown"));
  EXPECT_EQ(window("current_monitor"), ok(nullptr));
  EXPECT_EQ(window("center"), ok(nullptr));
  EXPECT_EQ(window("set_size", {{"width", 900}, {"height", 600.5}}), ok(nullptr));
  EXPECT_EQ(window("set_min_size"), ok(nullptr));
  EXPECT_EQ(window("set_max_size", {{"width", 2000}, {"height", 1000}}), ok(nullptr));
  EXPECT_EQ(window("set_position", {{"x", 5}, {"y", 6}}), ok(nullptr));
  EXPECT_EQ(window("set_size", {{"width", 640}, {"height", 960}, {"physical", true}}), ok(nullptr));
  EXPECT_EQ(window("set_theme", {{"theme", "dark"}}), ok(nullptr));
  EXPECT_EQ(window("set_theme", {{"theme", nullptr}}), ok(nullptr));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"center", "size 600.500000", "min none", "max 2000.000000",
                                                  "position 5.000000", "size 960.000000 physical", "theme dark",
                                                  "theme system"}));

  EXPECT_EQ(window("set_size", {{"width", "900"}, {"height", 600}}),
            error("invalid args `width` for window operation `set_size`: invalid type: string \"900\", expected f64"));
  EXPECT_EQ(window("set_position", {{"x", 1}}),
            error("invalid args `y` for window operation `set_position`: missing required key y"));
  EXPECT_EQ(window("set_theme", {{"theme", "blue"}}),
            error("invalid args `theme` for window operation `set_theme`: unknown variant string \"blue\", expected "
                  "`light` or `dark`"));
  EXPECT_EQ(window("set_position", {{"x", 1}, {"y", 2}, {"physical", "yes"}}),
            error("invalid args `physical` for window operation `set_position`: invalid type: string \"yes\", expected "
                  "a boolean"));
  EXPECT_EQ(fake.calls.size(), 8u) << "a refused call does nothing";

  windowOpen = false;
  EXPECT_EQ(window("maximize"), error("the window has been closed"));
}

TEST_F(PageBridgeTest, OnlyTheAllowedOperationsAndEvents) {
  for (const char* name : {"close", "set_title", "innerSize", "listen", "unlisten", ""}) {
    EXPECT_EQ(window(name), error(std::string("Window operation ") + name + " not allowed"));
  }
  EXPECT_EQ(send({{"kind", "listen"}, {"event", "close-requested"}}),
            error("Window event close-requested not allowed"));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(fake.listeners.empty());
}

TEST_F(PageBridgeTest, EventsReachTheListenerUntilUnlistenOrANewPage) {
  const json::Value resized = send({{"kind", "listen"}, {"event", "resized"}});
  const json::Value scaled = send({{"kind", "listen"}, {"event", "scale-changed"}});
  ASSERT_TRUE(resized["ok"] && scaled["ok"]);
  fake.emit({WindowEventKind::Resized, {}, {900, 600}, 1});
  fake.emit({WindowEventKind::ScaleChanged, {}, {1800, 1200}, 2});
  fake.emit({WindowEventKind::Moved, {3, 4}, {}, 1});
  mainThread.drain();
  EXPECT_EQ(sink.entries,
            (std::vector<json::Value>{
                {kWindowEvent, resized["value"], {{"width", 900}, {"height", 600}}},
                {kWindowEvent, scaled["value"], {{"scaleFactor", 2.0}, {"size", {{"width", 1800}, {"height", 1200}}}}},
            }));

  EXPECT_EQ(send({{"kind", "unlisten"}, {"id", resized["value"]}}), ok(nullptr));
  EXPECT_EQ(fake.listeners.size(), 1u);
  bridge.pageGone();
  EXPECT_TRUE(fake.listeners.empty()) << "a new page starts without the old page's subscriptions";
}

TEST_F(PageBridgeTest, MessagesTheBridgeDoesNotKnow) {
  EXPECT_EQ(sendText("{\"kind\": \"invoke\", \"kind\": \"window\"}"),
            error("invalid shell message: duplicate field `kind` at line 1 column 26"));
  EXPECT_EQ(sendText("[]"), error("invalid shell message: not an object"));
  EXPECT_EQ(send({{"kind", "eval"}}), error("invalid shell message: unknown kind eval"));
  EXPECT_EQ(send({{"kind", "invoke"}, {"command", "open_external_URL"}, {"args", json::Value::object()}}),
            error("Command open_external_URL not found"));
  EXPECT_EQ(send({{"kind", "invoke"}, {"command", "open_external_url"}}),
            error("命令 open_external_url 在此版本中尚不可用"));
}

TEST_F(PageBridgeTest, AChannelThePageClosedRefusesSends) {
  const Channel channel = channels.channel(channels.page(), 4);
  EXPECT_TRUE(channel.send(1));
  EXPECT_EQ(send({{"kind", "closeChannel"}, {"channel", 4}}), ok(nullptr));
  EXPECT_FALSE(channel.send(2));
  mainThread.drain();
  EXPECT_EQ(sink.entries, (std::vector<json::Value>{{kChannelMessage, 4, 1}}));
}

}  // namespace
}  // namespace orvane::desktop

#pragma once
// The dispatcher on a real GLib main loop, as the window runs it: a test
// registers bodies (or a family), calls commands as the page would and runs
// the loop until every call is answered; channel messages reach `sink`.

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/commands/dispatcher.h"
#include "desktop/shell/gtk/glib_main_thread.h"

namespace orvane::desktop {

using namespace std::chrono_literals;

// Window messages as the page would get them, in batches.
class RecordingSink final : public PageSink {
 public:
  void deliver(std::string batch) override {
    for (const auto& entry : json::Value::parse(batch)) {
      entries.push_back(entry);
      if (onEntry) onEntry(entry);
    }
  }
  std::vector<json::Value> entries;
  // Called on the main thread for each entry as it arrives.
  std::function<void(const json::Value&)> onEntry;
};

class DispatcherHarness : public ::testing::Test {
 protected:
  DispatcherHarness() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~DispatcherHarness() override { g_main_loop_unref(loop_); }

  // Dispatches on the main thread; the answer is kept by call index.
  void call(const std::string& command, json::Value args = json::Value::object()) {
    const std::size_t index = calls_++;
    Invocation invocation{command, std::move(args), channels().page(), [this, index](CommandAnswer answer) {
                            EXPECT_TRUE(mainThread.isCurrent());
                            EXPECT_FALSE(answers.contains(index)) << "answered twice";
                            answers[index] = answer;
                            answerOrder.push_back(index);
                            if (answers.size() == calls_) g_main_loop_quit(loop_);
                          }};
    if (!dispatcher().dispatch(invocation)) {
      answers[index] = CommandAnswer::failure(commandNotFound(command));
      answerOrder.push_back(index);
    }
  }

  // Runs the main loop until every call is answered (at most 20 s).
  void runUntilAnswered() {
    if (answers.size() < calls_) {
      const guint timeout = g_timeout_add_seconds(
          20, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
      g_main_loop_run(loop_);
      g_source_remove(timeout);
    }
    ASSERT_EQ(answers.size(), calls_) << "calls left unanswered";
  }

  // Lets queued main-thread work (channel batches) run.
  void drainMainLoop() {
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }

  ChannelHub& channels() {
    if (!channels_) channels_ = std::make_unique<ChannelHub>(mainThread, sink);
    return *channels_;
  }
  Dispatcher& dispatcher() {
    if (!dispatcher_) dispatcher_ = std::make_unique<Dispatcher>(registry, CommandContext(state, mainThread), &channels());
    return *dispatcher_;
  }

  json::Value value(std::size_t index) {
    EXPECT_TRUE(answers[index].ok) << answers[index].json;
    return json::Value::parse(answers[index].json);
  }
  std::string failure(std::size_t index) {
    EXPECT_FALSE(answers[index].ok) << answers[index].json;
    return json::Value::parse(answers[index].json).get<std::string>();
  }

  GlibMainThread mainThread;
  ManagedState state;
  RecordingSink sink;
  CommandRegistry registry;
  std::map<std::size_t, CommandAnswer> answers;
  std::vector<std::size_t> answerOrder;

 private:
  GMainLoop* loop_;
  std::size_t calls_ = 0;
  std::unique_ptr<ChannelHub> channels_;
  std::unique_ptr<Dispatcher> dispatcher_;  // declared last: its threads end first
};

}  // namespace orvane::desktop

// The dispatcher on a real GLib main loop with test bodies: threads, order,
// failures, diagnostics hook and channels.

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "desktop/commands/dispatcher_harness.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

class RecordingHook final : public CommandResultHook {
 public:
  Result<CommandValue> finish(const CommandContext&, const CommandFailureRecord& record,
                              CommandOutcome outcome) override {
    const std::lock_guard lock(mu);
    records.push_back(record);
    outcomes.push_back(outcome.kind);
    return fail(outcome.text);
  }
  std::mutex mu;
  std::vector<CommandFailureRecord> records;
  std::vector<OutcomeKind> outcomes;
};

class DispatcherTest : public DispatcherHarness {
 protected:
  DispatcherTest() { registry.setResultHook(hook); }
  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
};

TEST_F(DispatcherTest, TwoAsyncBodiesRunAtTheSameTime) {
  // Each body waits until the other has started too.
  std::barrier both(2);
  registry.define(
      "agent_task_status",
      [&](CommandContext&, std::string taskId) -> Result<json::Value> {
        both.arrive_and_wait();
        return json::Value{{"taskId", taskId}};
      },
      Arg<std::string>{"taskId"});
  call("agent_task_status", {{"taskId", "a"}});
  call("agent_task_status", {{"taskId", "b"}});
  runUntilAnswered();
  EXPECT_EQ(value(0), (json::Value{{"taskId", "a"}}));
  EXPECT_EQ(value(1), (json::Value{{"taskId", "b"}}));
}

TEST_F(DispatcherTest, SyncBodiesRunInCallOrderOffTheMainThread) {
  // One table of sync commands per lane: the command thread's and the
  // terminal's. Within a lane, bodies run in call order on one thread.
  const struct {
    const char* numbered;
    const char* other;
  } lanes[] = {{"default_working_directory", "diagnostics_settings"}, {"session_resize", "session_write"}};
  for (const auto& lane : lanes) {
    SCOPED_TRACE(lane.numbered);
    std::vector<int> ran;
    std::set<std::thread::id> threads;
    const auto mainId = std::this_thread::get_id();
    registry.define(
        lane.numbered,
        [&](CommandContext&, std::uint16_t cols, std::uint16_t) -> Status {
          EXPECT_NE(std::this_thread::get_id(), mainId);
          threads.insert(std::this_thread::get_id());
          ran.push_back(cols);
          // Early calls take longer: a pool would let later ones overtake.
          std::this_thread::sleep_for(std::chrono::microseconds(cols < 5 ? 2000 : 0));
          return {};
        },
        Arg<std::uint16_t>{"cols"}, Arg<std::uint16_t>{"rows"});
    registry.define(lane.other, [&](CommandContext&) -> Status {
      threads.insert(std::this_thread::get_id());
      ran.push_back(-1);
      return {};
    });
    const std::size_t first = answerOrder.size();
    for (int i = 0; i < 50; ++i) call(i == 25 ? lane.other : lane.numbered, {{"cols", i}, {"rows", 24}});
    runUntilAnswered();
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i == 25 ? -1 : i);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(threads.size(), 1u);
    std::vector<std::size_t> inOrder(50);
    std::iota(inOrder.begin(), inOrder.end(), first);
    EXPECT_EQ(std::vector<std::size_t>(answerOrder.begin() + static_cast<std::ptrdiff_t>(first), answerOrder.end()),
              inOrder);
  }
}

// A keystroke and a resize are answered while a slow sync command still
// runs: the slow body waits for them (for at most 5 s, a failure).
TEST_F(DispatcherTest, TerminalCommandsNeverWaitBehindASlowCommand) {
  std::mutex mu;
  std::condition_variable changed;
  int terminalCalls = 0;
  bool slowSawBoth = false;
  registry.define("local_runtime_versions", [&](CommandContext&) -> Result<json::Value> {
    std::unique_lock lock(mu);
    slowSawBoth = changed.wait_for(lock, 5s, [&] { return terminalCalls == 2; });
    return json::Value::object();
  });
  const auto terminalCall = [&](CommandContext&) -> Status {
    const std::lock_guard lock(mu);
    ++terminalCalls;
    changed.notify_all();
    return {};
  };
  registry.define("session_write", terminalCall);
  registry.define("session_resize", terminalCall);
  call("local_runtime_versions");
  call("session_write");
  call("session_resize");
  runUntilAnswered();
  EXPECT_TRUE(slowSawBoth);
  // The resize's answer and the slow one may pass each other: the slow body
  // ends as soon as the resize body has counted, before its answer is posted.
  ASSERT_EQ(answerOrder.size(), 3u);
  EXPECT_EQ(answerOrder.front(), 1u);
}

TEST_F(DispatcherTest, FailuresAnswerOnceAndReachTheHookAsTheRowSays) {
  std::atomic<int> bodies = 0;
  registry.define(
      "agent_task_status",
      [&](CommandContext&, std::string taskId) -> Result<json::Value> {
        ++bodies;
        if (taskId == "throws") throw std::runtime_error("boom");
        return fail("后台任务不存在");
      },
      Arg<std::string>{"taskId"});
  // A row that records only failed workers, with its own class.
  registry.define("environment_check", [](CommandContext&) -> Result<json::Value> { return fail("unchanged"); });
  registry.define("finish_api_config_script", [](CommandContext&) -> Result<json::Value> {
    throw std::logic_error("lost");
  });

  call("agent_task_status", {{"taskId", "throws"}});
  call("agent_task_status", {{"taskId", "t-1"}});
  call("agent_task_status", {{"taskId", 7}});
  call("environment_check");
  call("finish_api_config_script");
  runUntilAnswered();

  EXPECT_EQ(failure(0), "任务查询异常：boom");
  EXPECT_EQ(failure(1), "后台任务不存在");
  EXPECT_EQ(failure(2),
            "invalid args `taskId` for command `agent_task_status`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(failure(3), "unchanged");
  EXPECT_EQ(failure(4), "配置文件恢复任务异常");
  EXPECT_EQ(bodies, 2) << "an argument failure never runs the body";

  // The argument failure and the unrecorded body failure leave no record.
  ASSERT_EQ(hook->records.size(), 2u);
  std::map<std::string, CommandFailureRecord> byClass;
  for (const auto& record : hook->records) byClass[record.errorClass] = record;
  const auto& crashed = byClass.at("command_task_failed");
  EXPECT_EQ(crashed.agentId, "");
  EXPECT_EQ(crashed.sessionId, "throws");
  EXPECT_EQ(crashed.operation, "task-status");
  EXPECT_EQ(crashed.errorStage, "status");
  EXPECT_EQ(crashed.errorMessage, "查询后台任务失败");
  EXPECT_EQ(byClass.at("command_failed").sessionId, "t-1");
}

TEST_F(DispatcherTest, RecordValuesComeFromTheArguments) {
  registry.define(
      "daemon_state_put", [](CommandContext&, std::string, json::Value) -> Status { return fail("daemon down"); },
      Arg<std::string>{"key"}, Arg<json::Value>{"value"});
  registry.define(
      "agent_action", [](CommandContext&, json::Value) -> Result<json::Value> { throw std::runtime_error("gone"); },
      Arg<json::Value>{"request"});
  call("daemon_state_put", {{"key", "agent_snapshots"}, {"value", nullptr}});
  call("agent_action", {{"request", {{"agent", "codex"}, {"action", "install"}}}});
  runUntilAnswered();
  EXPECT_EQ(failure(0), "daemon down");
  EXPECT_EQ(failure(1), "本地任务异常：gone");
  ASSERT_EQ(hook->records.size(), 2u);
  std::map<std::string, CommandFailureRecord> byOperation;
  for (const auto& record : hook->records) byOperation[record.operation] = record;
  EXPECT_EQ(byOperation.at("daemon-state-put").errorStage, "agent_snapshots");
  EXPECT_FALSE(byOperation.at("daemon-state-put").sessionId);
  EXPECT_EQ(byOperation.at("install").agentId, "codex");
  EXPECT_EQ(byOperation.at("install").errorClass, "agent_action_task_failed");
  EXPECT_EQ(byOperation.at("install").errorStage, "dispatch");
}

TEST_F(DispatcherTest, NamesAreExactAndBodiesMayBeMissing) {
  registry.define("terminal_settings", [](CommandContext&) { return json::Value{{"platform", "linux"}}; });
  call("terminal_settings");
  call("Terminal_settings");
  call("terminal_settings ");
  call("agent_task_list");
  runUntilAnswered();
  EXPECT_EQ(value(0), (json::Value{{"platform", "linux"}}));
  EXPECT_EQ(failure(1), "Command Terminal_settings not found");
  EXPECT_EQ(failure(2), "Command terminal_settings  not found");
  EXPECT_EQ(failure(3), "命令 agent_task_list 在此版本中尚不可用");
}

TEST_F(DispatcherTest, AValueThatCannotBeEncodedFailsWithTheEncodersText) {
  registry.define("agent_task_log", [](CommandContext&, std::string) { return json::Value("log \xff"); },
                  Arg<std::string>{"taskId"});
  call("agent_task_log", {{"taskId", "t"}});
  runUntilAnswered();
  EXPECT_NE(failure(0).find("invalid UTF-8"), std::string::npos);
}

// A body's answer written as text reaches the page as it is; one with a text
// that is not UTF-8 fails as its value would.
TEST_F(DispatcherTest, TextAnswersPassAsWrittenOrFailAsTheirValue) {
  registry.define(
      "agent_task_log",
      [](CommandContext&, std::string taskId) -> Result<CommandValue> {
        return directAnswer(std::vector<std::string>{"a\n\"b\"", taskId}, json::NoTable{});
      },
      Arg<std::string>{"taskId"});
  call("agent_task_log", {{"taskId", "第一"}});
  call("agent_task_log", {{"taskId", "\xff"}});
  runUntilAnswered();
  ASSERT_TRUE(answers[0].ok) << answers[0].json;
  EXPECT_EQ(answers[0].json, R"(["a\n\"b\"","第一"])");
  EXPECT_NE(failure(1).find("invalid UTF-8"), std::string::npos);
}

TEST_F(DispatcherTest, ChannelMessagesKeepEachSendersOrder) {
  constexpr int kMessages = 1000;
  registry.define(
      "desktop_download_update",
      [](CommandContext&, std::string targetVersion, Channel progress) -> Result<json::Value> {
        for (int seq = 0; seq < kMessages; ++seq) {
          if (auto sent = progress.send({{"from", targetVersion}, {"seq", seq}}); !sent) return fail(sent.error());
        }
        return json::Value("done");
      },
      Arg<std::string>{"targetVersion"}, Arg<Channel>{"onProgress"});
  call("desktop_download_update", {{"targetVersion", "a"}, {"onProgress", {{"__orvaneChannel", 1}}}});
  call("desktop_download_update", {{"targetVersion", "b"}, {"onProgress", {{"__orvaneChannel", 2}}}});
  runUntilAnswered();
  drainMainLoop();
  EXPECT_EQ(value(0), "done");
  EXPECT_EQ(value(1), "done");

  std::map<std::uint64_t, std::vector<int>> received;
  for (const auto& entry : sink.entries) {
    ASSERT_EQ(entry[0], kChannelMessage);
    const std::uint64_t id = entry[1];
    EXPECT_EQ(entry[2]["from"], id == 1 ? "a" : "b");
    received[id].push_back(entry[2]["seq"]);
  }
  std::vector<int> inOrder(kMessages);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  EXPECT_EQ(received[1], inOrder);
  EXPECT_EQ(received[2], inOrder);
}

TEST_F(DispatcherTest, ASendFailsOnceTheChannelOrItsPageIsGone) {
  ChannelHub& hub = channels();
  const std::uint64_t page = hub.page();
  Channel open = hub.channel(page, 1);
  Channel closed = hub.channel(page, 2);
  ASSERT_TRUE(open.send("first"));
  hub.close(page, 2);
  EXPECT_FALSE(closed.send("after close"));
  hub.pageGone();
  EXPECT_FALSE(open.send("after the page"));
  // A new page starts with channels of its own.
  EXPECT_TRUE(hub.channel(hub.page(), 2).send("new page"));
  drainMainLoop();
  ASSERT_EQ(sink.entries.size(), 1u) << "what was queued for the old page is dropped";
  EXPECT_EQ(sink.entries[0], (json::Value{kChannelMessage, 2, "new page"}));
}

}  // namespace
}  // namespace orvane::desktop

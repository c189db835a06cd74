// The session list, its pages and the recovery commands against the real
// daemon and its session hosts.

#include <set>

#include "desktop/sessions/session_list.h"
#include "desktop/sessions/session_order.h"
#include "desktop/sessions/session_recovery.h"
#include "session_fixture.h"

namespace orvane::desktop {
namespace {

json::Value savedRecord(const std::string& id, const std::string& startedAt) {
  return {{"sessionId", id},
          {"sessionName", "Saved " + id},
          {"accountId", "account-1"},
          {"agentId", "agent-x"},
          {"workingDirectory", "/saved"},
          {"permissionProfile", "saved-profile"},
          {"startedAt", startedAt},
          {"status", "reconnecting"},
          {"logPath", "/saved.log"},
          {"attached", true},
          {"resumeSupported", true}};
}

TEST_F(DesktopSessionsTest, ListMergesDaemonSessionsIntoSavedRecordsAndPagesThem) {
  fs::create_directories(dataFolder());
  testing::writeFile(dataFolder() / "sessions.json",
                     json::Value::array({savedRecord("s-b", "2"), savedRecord("saved-only", "1")}).dump());
  for (const std::string id : {"s-a", "s-b", "s-c"}) startSession(id, "exec cat");

  auto list = listSessions(sessions, tasks());
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& record : *list) ids.push_back(record.sessionId);
  ASSERT_EQ(ids.size(), 4u);
  // The saved-only record keeps what it had, but its attachment and log.
  EXPECT_EQ(ids.back(), "saved-only");
  const SessionRecord& savedOnly = list->back();
  EXPECT_EQ(savedOnly.status, "reconnecting");
  EXPECT_FALSE(savedOnly.attached);
  EXPECT_FALSE(savedOnly.logPath);
  // The daemon's values over the saved ones, the desktop's own kept.
  const auto merged = std::find_if(list->begin(), list->end(), [](const auto& r) { return r.sessionId == "s-b"; });
  ASSERT_NE(merged, list->end());
  EXPECT_EQ(merged->sessionName, "Session s-b");
  EXPECT_EQ(merged->status, "running");
  EXPECT_EQ(merged->workingDirectory, (dir() / "work").string());
  EXPECT_TRUE(merged->processId);
  EXPECT_EQ(merged->accountId, std::optional<std::string>("account-1"));
  EXPECT_EQ(merged->permissionProfile, "saved-profile");
  EXPECT_EQ(merged->startedAt, "2");
  EXPECT_TRUE(merged->resumeSupported);
  // A new record from the daemon, newest activity first.
  const auto fresh = std::find_if(list->begin(), list->end(), [](const auto& r) { return r.sessionId == "s-c"; });
  ASSERT_NE(fresh, list->end());
  EXPECT_EQ(fresh->permissionProfile, "default");
  for (std::size_t i = 1; i < list->size(); ++i) EXPECT_TRUE(sessionComesBefore((*list)[i - 1], (*list)[i]));

  for (const std::string query : {"", "SESSION S-"}) {
    std::vector<std::string> walked;
    std::string key;
    for (int page = 0; page < 10; ++page) {
      auto again = listSessions(sessions, tasks());
      ASSERT_TRUE(again);
      const json::Value reply = sessionPageValue(sessionListPage(std::move(*again), 0, key, 1, query));
      std::vector<std::string> keys;
      for (const auto& [name, value] : reply.items()) keys.push_back(name);
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      for (const auto& record : reply["sessions"]) walked.push_back(record["sessionId"].get<std::string>());
      if (!reply["hasMore"].get<bool>()) break;
      key = reply["nextCursorKey"].get<std::string>();
    }
    std::vector<std::string> expected = ids;
    // "saved-only" is named "Saved saved-only": no "session s-" in it.
    if (!query.empty()) expected.pop_back();
    EXPECT_EQ(walked, expected) << query;
  }
}

TEST_F(DesktopSessionsTest, AnUnreachableDaemonLeavesTheHeldRecords) {
  fs::create_directories(dataFolder());
  testing::writeFile(dataFolder() / "sessions.json", json::Value::array({savedRecord("saved-only", "2")}).dump());
  // No agent program: the daemon cannot be started.
  fs::remove(dir() / "agent" / "orvane-agent");
  auto list = listSessions(sessions, tasks());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].sessionId, "saved-only");
  EXPECT_FALSE((*list)[0].attached);
  EXPECT_FALSE((*list)[0].logPath);
}

TEST_F(DesktopSessionsTest, RecoveryAndBindingPassTheDaemonsAnswersOn) {
  startSession("s-r", "exec cat");
  // An agent whose sessions cannot resume has no candidates: [] not an error.
  auto none = sessionRecoveryIndex(tasks(), "agent-x", std::nullopt);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, json::Value::array());
  auto blank = sessionRecoveryIndex(tasks(), "  ", std::string("/w"));
  ASSERT_FALSE(blank);
  EXPECT_NE(blank.error().message().find("Agent is required"), std::string::npos) << blank.error().message();
  auto refused = bindNativeSessionId(tasks(), "s-r", "native-1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Agent session resume is not supported"), std::string::npos)
      << refused.error().message();
  // Nothing of it reached the store.
  EXPECT_TRUE(sessions.sessions.empty());
}

// A daemon that answers what the real one never does: the stand-in program
// replies with a fixed text to every request of the task mode.
class StandInDaemonTest : public ::testing::Test {
 protected:
  StandInDaemonTest() {
    fs::create_directories(dir_ / "agent");
    fs::copy_file(ORVANE_AGENT_STANDIN, dir_ / "agent" / "orvane-agent");
    DaemonClientWiring wiring;
    const fs::path folder = dir_ / "agent";
    wiring.locateAgent = [folder]() -> Result<fs::path> { return folder / "orvane-agent"; };
    wiring.dataDirectory = [this]() -> Result<fs::path> { return dir_ / "data"; };
    wiring.timings.supervisorPeriod = std::chrono::hours(1);
    tasks_ = std::make_unique<TaskStore>(std::move(wiring));
    // The stand-in counts as the ready daemon.
    const auto resolved = resolveDaemonEndpoint(tasks_->wiring().dataDirectory);
    rememberReadyDaemon(*tasks_, resolved->endpoint, "stand-in");
  }
  void reply(const json::Value& answer) { testing::writeFile(dir_ / "agent" / "standin-mode", "reply:" + answer.dump()); }

  testing::TempDir dir_;
  std::unique_ptr<TaskStore> tasks_;
};

TEST_F(StandInDaemonTest, CandidatesPassUnchangedAndABindingWithoutAgentFails) {
  const json::Value candidates = json::parse(
      R"([{"agentId":"a","nativeSessionId":"n1","modifiedAt":"2","future":{"x":[1,2]}},{"agentId":"a","nativeSessionId":"n0"}])").value();
  reply({{"ok", true}, {"recovery", candidates}});
  auto listed = sessionRecoveryIndex(*tasks_, "a", std::string("/w"));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, candidates);
  const std::string call = testing::readFile(dir_ / "agent" / "standin-call");
  EXPECT_NE(call.find(R"({"recoveryAgentId":"a","recoveryDirectory":"/w"})"), std::string::npos) << call;

  reply({{"ok", true}});
  auto absent = sessionRecoveryIndex(*tasks_, "a", std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, json::Value::array());
  EXPECT_NE(testing::readFile(dir_ / "agent" / "standin-call").find(R"("recoveryDirectory":null)"), std::string::npos);

  const struct {
    json::Value answer;
    std::string error;
  } bindings[] = {
      {{{"ok", true}}, "native session binding failed"},
      {{{"ok", true}, {"session", {{"sessionId", "s"}, {"status", "stopped"}}}},
       "native session binding returned an invalid session"},
  };
  for (const auto& c : bindings) {
    reply(c.answer);
    auto bound = bindNativeSessionId(*tasks_, "s", "n1");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message(), c.error);
  }
  reply({{"ok", true},
         {"session",
          {{"sessionId", "s"}, {"agentId", "a"}, {"nativeSessionId", "n1"}, {"nativeSessionState", "confirmed"},
           {"resumabilityState", "resumable"}, {"status", "stopped"}}}});
  auto bound = bindNativeSessionId(*tasks_, "s", "n1");
  ASSERT_TRUE(bound) << bound.error().message();
  EXPECT_EQ(bound->nativeSessionState, "confirmed");
  EXPECT_EQ(bound->resumabilityState, "resumable");
  const std::string call2 = testing::readFile(dir_ / "agent" / "standin-call");
  EXPECT_NE(call2.find("--task-id\ns\n"), std::string::npos) << call2;
}

}  // namespace
}  // namespace orvane::desktop

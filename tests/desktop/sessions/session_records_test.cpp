// The store's records: the one-time load of the legacy list, and the
// daemon's session objects read into records and merged into held ones.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "desktop/sessions/daemon_session.h"
#include "desktop/sessions/saved_sessions.h"
#include "desktop/sessions/session_list.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

json::Value savedRecord(const std::string& id, const std::string& name) {
  return {{"sessionId", id},         {"sessionName", name},         {"agentId", "codex"},
          {"workingDirectory", "/w"}, {"permissionProfile", "default"}, {"startedAt", "1"},
          {"status", "legacy-status"}};
}

class SavedSessionsTest : public ::testing::Test {
 protected:
  void save(const json::Value& list) { testing::writeFile(dir.path() / "sessions.json", list.dump()); }
  Status load() {
    return loadSavedSessions(store, [this]() -> Result<fs::path> {
      ++lookups;
      return dir.path();
    });
  }

  testing::TempDir dir;
  SessionStore store;
  std::atomic<int> lookups{0};
};

TEST_F(SavedSessionsTest, EightThreadsLoadTheFileOnce) {
  json::Value list = json::Value::array();
  for (int i = 0; i < 50; ++i) list.push_back(savedRecord("s" + std::to_string(i), "n"));
  // A later record of the same id wins; an unknown state text is kept.
  list.push_back(savedRecord("s0", "later"));
  list.back()["nativeSessionState"] = "weird";
  save(list);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] {
    if (!load()) ++failures;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(store.loaded);
  EXPECT_EQ(store.sessions.size(), 50u);
  EXPECT_EQ(store.sessions.at("s0").sessionName, "later");
  EXPECT_EQ(store.sessions.at("s0").nativeSessionState, "weird");
  EXPECT_EQ(store.sessions.at("s1").nativeSessionState, "unavailable");
  EXPECT_EQ(store.sessions.at("s1").resumabilityState, "unknown");
  EXPECT_EQ(store.sessions.at("s1").status, "legacy-status");
}

TEST_F(SavedSessionsTest, OneInvalidRecordLoadsNothingAndIsNotReadAgain) {
  json::Value bad = savedRecord("b", "n");
  bad.erase("status");
  save(json::Value::array({savedRecord("a", "n"), bad}));
  ASSERT_TRUE(load());
  EXPECT_TRUE(store.sessions.empty());
  save(json::Value::array({savedRecord("a", "n")}));
  ASSERT_TRUE(load());
  EXPECT_TRUE(store.sessions.empty());
  EXPECT_EQ(lookups, 1);
}

TEST_F(SavedSessionsTest, MissingFileLoadsNothingButAnUnknownFolderRetries) {
  int calls = 0;
  const auto unknown = [&]() -> Result<fs::path> {
    ++calls;
    return fail("无法确定 Orvane 数据目录：no root");
  };
  for (int i = 0; i < 2; ++i) {
    const Status loaded = loadSavedSessions(store, unknown);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "无法确定 Orvane 数据目录：no root");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(store.loaded);
  ASSERT_TRUE(load());
  EXPECT_TRUE(store.loaded);
  EXPECT_TRUE(store.sessions.empty());
}

TEST_F(SavedSessionsTest, ABrokenLockFailsForGood) {
  try {
    BreakableLock lock(store.mu);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 2; ++i) {
    const Status loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "会话状态不可用");
  }
  EXPECT_FALSE(mergeDaemonSessions(store, {}));
  EXPECT_FALSE(sortedSessions(store));
}

TEST(DaemonSession, RecordFromJsonTable) {
  const auto minimal = sessionRecordFromJson(
      json::parse(R"({"sessionId":"s1","agentId":"codex","name":"   ","pid":-4,"nativeSessionState":"Confirmed",
                     "stoppedAt":"","lastOpenedAt":""})")
          .value());
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->sessionName, "codex");
  EXPECT_EQ(minimal->status, "unknown");
  EXPECT_EQ(minimal->permissionProfile, "default");
  EXPECT_EQ(minimal->workingDirectory, "");
  EXPECT_EQ(minimal->startedAt, "");
  EXPECT_FALSE(minimal->processId);
  EXPECT_EQ(minimal->nativeSessionState, "unavailable");
  EXPECT_EQ(minimal->resumabilityState, "unknown");
  EXPECT_EQ(minimal->stoppedAt, std::optional<std::string>(""));
  EXPECT_FALSE(minimal->lastOpenedAt);
  // Every key written, absent ones as null.
  const std::string written = writeSessionRecord(*minimal);
  EXPECT_NE(written.find(R"("accountId":null)"), std::string::npos) << written;
  EXPECT_EQ(json::parse(written).value().size(), 21u);

  const struct {
    std::string pid;
    std::optional<std::uint32_t> expected;
  } pids[] = {{"12.5", std::nullopt}, {"4242", 4242}, {"\"7\"", std::nullopt}, {"4294967297", 1}};
  for (const auto& c : pids) {
    const auto r = sessionRecordFromJson(json::parse(R"({"sessionId":"s","agentId":"a","pid":)" + c.pid + "}").value());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->processId, c.expected) << c.pid;
  }
  EXPECT_FALSE(sessionRecordFromJson(json::parse(R"({"sessionId":"s"})").value()));
  EXPECT_FALSE(sessionRecordFromJson(json::parse(R"({"sessionId":1,"agentId":"a"})").value()));
}

TEST(DaemonSession, MergeTableKeepsTheDesktopsOwnFields) {
  SessionRecord held = *sessionRecordFromJson(
      json::parse(R"({"sessionId":"s","agentId":"codex","name":"Mine","accountId":"acc","permissionProfile":"p",
                     "startedAt":"1","resumeSupported":true,"resumeMode":"id","workingDirectory":"/old",
                     "lastOpenedAt":"2","stoppedAt":"3","nativeSessionId":"n","nativeSessionState":"confirmed",
                     "pid":5,"attached":true,"attachmentKind":"app"})")
          .value());
  held.logPath = "/log";
  mergeDaemonSession(held, json::parse(R"({"sessionId":"s","agentId":"other","name":"","workingDirectory":"",
                                           "status":"","accountId":"x","startedAt":"9","lastOpenedAt":"",
                                           "resumeSupported":false})")
                               .value());
  EXPECT_EQ(held.sessionName, "Mine");
  EXPECT_EQ(held.agentId, "codex");
  EXPECT_EQ(held.accountId, std::optional<std::string>("acc"));
  EXPECT_EQ(held.permissionProfile, "p");
  EXPECT_EQ(held.startedAt, "1");
  EXPECT_TRUE(held.resumeSupported);
  EXPECT_EQ(held.resumeMode, std::optional<std::string>("id"));
  EXPECT_EQ(held.workingDirectory, "");
  EXPECT_EQ(held.status, "");
  EXPECT_EQ(held.lastOpenedAt, std::optional<std::string>("2"));
  EXPECT_EQ(held.stoppedAt, std::optional<std::string>("3"));
  EXPECT_FALSE(held.processId);
  EXPECT_FALSE(held.attached);
  EXPECT_FALSE(held.attachmentKind);
  EXPECT_FALSE(held.logPath);
  EXPECT_FALSE(held.nativeSessionId);
  EXPECT_EQ(held.nativeSessionState, "unavailable");
  EXPECT_FALSE(held.nameCustomized);
  EXPECT_TRUE(isLiveStatus("reconnecting"));
  EXPECT_FALSE(isLiveStatus("Running"));
}

}  // namespace
}  // namespace orvane::desktop

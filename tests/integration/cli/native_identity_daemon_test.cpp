// Native session identity and the recovery index through a real daemon
// process: Codex sessions whose test program prints a native identifier,
// and a fixture Codex home whose rollouts the index offers for import.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <thread>

#include "support/raw_db.h"
#include "agent/taskdaemon/ipc/protocol.h"
#include "common/json.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taskdaemon::Request;

constexpr const char* kOwnedMessage = "该原生会话已在会话列表中或正在导入，请从会话列表打开";

std::string uuid(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-1111-4222-8333-%012x", n, n);
  return text;
}

class NativeIdentityDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work); }

  void startDaemon() { ASSERT_TRUE(daemon.start()); }

  // A Codex rollout in a day folder outside the baseline's three days; with
  // `turns` it holds a conversation turn and can be resumed.
  void rollout(const std::string& id, const fs::path& cwd, std::int64_t modified, bool turns = true) {
    const fs::path file = home / ".codex-cli" / "sessions" / "2025" / "01" / "01" / ("rollout-" + id + ".jsonl");
    fs::create_directories(file.parent_path());
    std::string text = R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd.string() + "\"}}\n";
    if (turns) text += R"({"type":"response_item"})" "\n";
    writeFile(file, text);
    const timespec times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  taskdaemon::CallResult ask(Request request) { return daemon.call(std::move(request)); }

  // A Codex session with resume support whose program is `script`.
  json::Value start(const std::string& id, const std::string& script) {
    Request request;
    request.action = "session_start";
    request.session = daemon.commandSessionSpec(tmp.path(), id, "codex", {"bash", "-c", script}, work);
    (*request.session)["resumeSupported"] = true;
    auto started = ask(std::move(request));
    EXPECT_FALSE(started.error) << started.error->message();
    return started.response.session.value_or(json::Value::object());
  }

  // The stored record of a session.
  json::Value stored(const std::string& id) {
    localstore::testing::RawDb db(stateDir / "state.db");
    const auto rows = db.rows("SELECT payload FROM sessions WHERE session_id = '" + id + "'");
    return rows.empty() ? json::Value::object() : json::parse(rows[0][0]).value_or(json::Value::object());
  }

  // Waits (10 s at most) until the stored records satisfy `done`.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return waitUntil(done, limit, 50ms);
  }

  taskdaemon::CallResult index(const std::string& agent, const std::string& directory) {
    Request request;
    request.action = "session_recovery_index";
    request.recoveryAgentId = agent;
    request.recoveryDirectory = directory;
    return ask(std::move(request));
  }

  std::vector<std::string> indexIds(const std::string& agent, const std::string& directory) {
    const auto listed = index(agent, directory);
    EXPECT_FALSE(listed.error) << listed.error->message();
    std::vector<std::string> ids;
    for (const json::Value& item : listed.response.recovery) ids.push_back(item["nativeSessionId"].get<std::string>());
    return ids;
  }

  taskdaemon::CallResult bind(const std::string& sessionId, const std::string& nativeId) {
    Request request;
    request.action = "session_bind_native_id";
    request.sessionId = sessionId;
    request.nativeSessionId = nativeId;
    return ask(std::move(request));
  }

  TempDir tmp;
  TestDaemon daemon{ORVANE_AGENT_BIN, tmp};
  const fs::path& stateDir = daemon.stateDir;
  fs::path home = daemon.env["HOME"];
  fs::path work = tmp.path() / "work";
};

TEST_F(NativeIdentityDaemonTest, ACodexIdSplitAcrossTwoOutputRunsIsConfirmedAndResumableAfterTheEnd) {
  const std::string id = uuid(1);
  rollout(id, work, 1735700000);
  startDaemon();
  // The identifier reaches the daemon in two runs of output, half a second
  // apart.
  const json::Value started = start("codex-one", "sleep 1; printf 'session: %s' '" + id.substr(0, 16) +
                                                     "'; sleep 0.5; printf '%s\\n' '" + id.substr(16) +
                                                     "'; sleep 1.5");
  EXPECT_EQ(started["nativeSessionState"], "pending");
  EXPECT_EQ(started["resumabilityState"], "unknown");
  ASSERT_TRUE(waitFor([&] { return stored("codex-one")["nativeSessionState"] == "confirmed"; }));
  json::Value record = stored("codex-one");
  EXPECT_EQ(record["status"], "running");
  EXPECT_EQ(record["nativeSessionId"], id);
  EXPECT_FALSE(record.contains("nativeSessionBaseline"));

  // The session's end queues a refresh of its agent, which finds the
  // rollout resumable.
  ASSERT_TRUE(waitFor([&] {
    const json::Value r = stored("codex-one");
    return r["status"] == "exited" && r["resumabilityState"] == "resumable";
  })) << stored("codex-one").dump();
  EXPECT_EQ(stored("codex-one")["nativeSessionId"], id);
  // A session's own identifier is not offered for import.
  EXPECT_TRUE(indexIds("codex", work.string()).empty());
}

TEST_F(NativeIdentityDaemonTest, AnIdentifierNamedByTwoSessionsIsConfirmedForOneOnly) {
  const std::string id = uuid(2);
  rollout(id, work, 1735700000);
  startDaemon();
  const std::string script = "sleep 1; echo 'session: " + id + "'; sleep 3";
  start("dup-a", script);
  start("dup-b", script);
  const auto split = [&] {
    const json::Value a = stored("dup-a");
    const json::Value b = stored("dup-b");
    const auto confirmed = [&](const json::Value& r) {
      return r["nativeSessionState"] == "confirmed" && r.value("nativeSessionId", "") == id;
    };
    const auto waiting = [&](const json::Value& r) {
      return r["nativeSessionState"] == "pending" && r.value("candidateNativeSessionId", "") == id;
    };
    return (confirmed(a) && waiting(b)) || (confirmed(b) && waiting(a));
  };
  ASSERT_TRUE(waitFor(split)) << stored("dup-a").dump() << stored("dup-b").dump();

  // Both end: the identifier still belongs to one session alone.
  ASSERT_TRUE(waitFor([&] { return stored("dup-a")["status"] == "exited" && stored("dup-b")["status"] == "exited"; }));
  ASSERT_TRUE(waitFor([&] {
    return stored("dup-a")["nativeSessionState"] != "pending" && stored("dup-b")["nativeSessionState"] != "pending";
  }));
  int holders = 0;
  for (const char* session : {"dup-a", "dup-b"}) {
    const json::Value r = stored(session);
    holders += r.value("nativeSessionId", "") == id ? 1 : 0;
    if (r.value("nativeSessionId", "") != id) {
      EXPECT_EQ(r["nativeSessionState"], "unavailable") << r.dump();
    }
  }
  EXPECT_EQ(holders, 1);
}

TEST_F(NativeIdentityDaemonTest, TheIndexListsImportableSessionsAndBindsThemToStoppedSessions) {
  const fs::path elsewhere = tmp.path() / "elsewhere";
  rollout(uuid(10), work, 1735700000);
  rollout(uuid(11), work, 1735800000);
  rollout(uuid(12), elsewhere, 1735900000);
  rollout(uuid(13), work, 1736000000, false);  // no turn yet: not resumable
  startDaemon();

  // The refresh at the daemon's start fills the index; a trailing separator
  // names the same directory, another letter case another one.
  const std::string trailing = work.string() + "/";
  ASSERT_TRUE(waitFor([&] { return !index("codex", trailing).response.recovery.empty(); }));
  EXPECT_EQ(indexIds("codex", trailing), (std::vector<std::string>{uuid(11), uuid(10)}));
  std::string shouted = trailing;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_TRUE(indexIds("codex", shouted).empty());
  EXPECT_EQ(indexIds("codex", ""), (std::vector<std::string>{uuid(12), uuid(11), uuid(10)}));
  const json::Value first = index("codex", work.string()).response.recovery.front();
  EXPECT_EQ(first["managed"], false);
  EXPECT_EQ(first["source"], "Codex CLI");
  EXPECT_EQ(first["directoryMatchCount"], 3);
  EXPECT_FALSE(first.contains("sourcePath"));

  // Refusals of the list.
  EXPECT_EQ(index("  ", "").error->message(), "Agent is required");
  const auto none = index("agent-x", "");
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.response.recovery.empty());

  start("stopped", "exit 0");
  start("other-stopped", "exit 0");
  start("live", "sleep 30");
  ASSERT_TRUE(waitFor([&] { return stored("stopped")["status"] == "exited" && stored("other-stopped")["status"] == "exited"; }));

  const auto bound = bind(" stopped ", " " + uuid(10) + " ");
  ASSERT_FALSE(bound.error) << bound.error->message();
  EXPECT_EQ(bound.response.session.value()["nativeSessionId"], uuid(10));
  EXPECT_EQ(bound.response.session.value()["nativeSessionState"], "confirmed");
  EXPECT_EQ(bound.response.session.value()["resumabilityState"], "resumable");
  EXPECT_EQ(stored("stopped")["nativeSessionId"], uuid(10));
  // Now owned, it is no longer offered.
  EXPECT_EQ(indexIds("codex", work.string()), (std::vector<std::string>{uuid(11)}));

  const struct {
    std::string session;
    std::string nativeId;
    std::string error;
  } refusals[] = {
      {"", uuid(11), "session and native session ID are required"},
      {"missing", uuid(11), "session not found"},
      {"live", uuid(11), "cannot change the native identity of an active session"},
      {"other-stopped", uuid(12), "native session is not indexed for this Agent and directory"},
      {"other-stopped", uuid(13), "native session is not indexed for this Agent and directory"},
      {"other-stopped", uuid(10), kOwnedMessage},
  };
  for (const auto& r : refusals) {
    const auto refused = bind(r.session, r.nativeId);
    ASSERT_TRUE(refused.error) << r.session;
    EXPECT_EQ(refused.error->message(), r.error) << r.session;
  }
}

}  // namespace
}  // namespace orvane::testing

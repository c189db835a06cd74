// Sessions across daemon restarts inside one process: the identity of a
// session host by its argument vector, the end of a verified host's tree,
// the normalisation of stored native identities, and the load of stored
// and legacy records.

#include "agent/taskdaemon/sessions/session_persistence.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/raw_db.h"
#include "agent/localstore/store.h"
#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/sessions/session_process.h"
#include "agent/taskdaemon/sessions/session_rows.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(SessionHostArgvTest, ElementsAreComparedWhole) {
  const Args host = {"/opt/orvane/orvane-session-host", "--program", "x", "--session-id", "s10",
                     "--orvane-version", "1.2.3"};
  const struct {
    Args argv;
    std::string sessionId;
    std::string version;
    bool matches;
  } cases[] = {
      {host, "s10", "1.2.3", true},
      {host, "s10", "", true},
      {host, "s1", "1.2.3", false},
      {host, "s1", "", false},
      {host, "s10", "1.2", false},
      {host, "s10", "1.2.30", false},
      {host, "", "", false},
      {{"/opt/orvane/orvane-session-host.old", "--session-id", "s10"}, "s10", "", false},
      {{"/bin/bash", "-c", "orvane-session-host --session-id s10", "--session-id", "s10"}, "s10", "", false},
      {{"orvane-session-host", "--session-id=s10"}, "s10", "", false},
      {{"orvane-session-host", "--session-id s10"}, "s10", "", false},
      {{"orvane-session-host", "s10", "--session-id"}, "s10", "", false},
      // The program's own name is no option.
      {{"orvane-session-host", "--orvane-version", "1.2.3", "--session-id", "s10"}, "s10", "1.2.3", true},
      {{"orvane-session-host", "--session-id", "s10", "--orvane-version"}, "s10", "1.2.3", false},
      {{}, "s10", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionHostArgvMatches(c.argv, c.sessionId, c.version), c.matches)
        << c.sessionId << " " << c.version << " " << (c.argv.empty() ? "" : c.argv.back());
  }
}

// A process whose argument vector is that of a session host, with a child
// of its own.
platform::ChildProcess fakeHost(const std::string& sessionId, const std::string& version) {
  platform::SpawnOptions spawn;
  spawn.program = "bash";
  spawn.args = {"bash", "-c", "exec -a /fake/orvane-session-host bash -c 'sleep 30; :' host --session-id " +
                                  sessionId + " --orvane-version " + version};
  spawn.newSession = true;
  auto started = platform::spawnProcess(spawn);
  EXPECT_TRUE(started) << started.error().message();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto argv = platform::readProcessArgv(started->pid());
    if (argv && !argv->empty() && argv->front() == "/fake/orvane-session-host" &&
        !platform::descendants(started->pid()).empty()) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::move(*started);
}

TEST(SessionProcessTest, OnlyTheVerifiedHostOfTheSessionIsEnded) {
  platform::ChildProcess host = fakeHost("s10", "1.2.3");
  const pid_t pid = host.pid();
  const std::vector<int> children = sessionDescendantPIDs(pid);
  ASSERT_EQ(children.size(), 1u);

  EXPECT_TRUE(sessionHostIdentityMatches(pid, "s10", "1.2.3"));
  EXPECT_TRUE(sessionHostIdentityMatches(pid, "s10", ""));
  EXPECT_FALSE(sessionHostIdentityMatches(pid, "s10", "9.9.9"));
  EXPECT_FALSE(sessionHostIdentityMatches(pid, "s1", ""));
  const SessionHostIdentity other = inspectSessionHost(pid, "s10", "9.9.9");
  EXPECT_TRUE(other.anyVersion);
  EXPECT_FALSE(other.thisVersion);
  EXPECT_TRUE(other.pidfd);

  for (const auto& [id, version] : {std::pair{"s1", ""}, std::pair{"s10", "9.9.9"}, std::pair{"s", ""}}) {
    const Status refused = stopSessionProcess(std::nullopt, pid, id, version);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message(),
              "refusing to terminate PID " + std::to_string(pid) + " because it is not verified as session \"" + id +
                  "\"");
  }
  EXPECT_FALSE(platform::pidfdExited(host.pidfd()));

  const Status stopped = stopSessionProcess(SessionProcessHandle{pid, host.pidfd()}, 0, "s10", "");
  EXPECT_TRUE(stopped) << stopped.error().message();
  EXPECT_TRUE(platform::pidfdExited(host.pidfd()));
  EXPECT_FALSE(processAlive(children[0]));
  (void)host.wait();
}

TEST(SessionProcessTest, NothingToEndAndNoProcess) {
  EXPECT_TRUE(stopSessionProcess(std::nullopt, 0, "s1", "1.0"));
  EXPECT_TRUE(stopSessionProcess(std::nullopt, -4, "s1", "1.0"));
  for (const std::int64_t pid : {-1, 0, 1}) {
    EXPECT_FALSE(processAlive(pid));
    EXPECT_TRUE(sessionDescendantPIDs(pid).empty());
    EXPECT_FALSE(sessionHostIdentityMatches(pid, "s1", ""));
  }
  EXPECT_TRUE(processAlive(::getpid()));
  EXPECT_FALSE(processAlive(std::int64_t{1} << 40));
  // This test program is no session host.
  const Status refused = stopSessionProcess(std::nullopt, ::getpid(), "s1", "");
  EXPECT_FALSE(refused);
}

Session record(std::string status, std::string state) {
  Session s;
  s.sessionId = "s";
  s.agentId = "agent-x";
  s.status = std::move(status);
  s.nativeSessionState = std::move(state);
  s.workingDirectory = "/work";
  s.startedAt = "2024-05-01T10:00:00Z";
  s.nativeSessionBaseline = {"old-1"};
  return s;
}

TEST(NormalizeNativeIdentityTest, StoredStatesAreSettled) {
  struct Case {
    const char* name;
    Session in;
    std::string state;
    std::string candidate;
    bool baselineKept;
  };
  auto with = [](Session s, auto change) {
    change(s);
    return s;
  };
  const Case cases[] = {
      {"pending ended with id", with(record("exited", "pending"), [](Session& s) { s.nativeSessionId = " n-1 "; }),
       "confirmed", "", false},
      {"pending ended without id", record("exited", "pending"), "unavailable", "", false},
      {"pending running takes its id as candidate",
       with(record("running", "pending"), [](Session& s) { s.nativeSessionId = " n-2 "; }), "pending", "n-2", true},
      {"pending running keeps its candidate", with(record("running", "pending"), [](Session& s) {
         s.nativeSessionId = "n-2";
         s.candidateNativeSessionId = "c-1";
       }),
       "pending", "c-1", true},
      {"confirmed blank", with(record("stopped", "confirmed"), [](Session& s) { s.nativeSessionId = "  "; }),
       "unavailable", "", false},
      {"confirmed kept", with(record("stopped", "confirmed"), [](Session& s) { s.nativeSessionId = "n-3"; }),
       "confirmed", "", true},
      {"unavailable clears the baseline", record("running", "unavailable"), "unavailable", "", false},
      {"unknown state kept", record("running", "odd"), "odd", "", true},
      {"legacy running resumable", with(record("running", ""), [](Session& s) { s.resumeSupported = true; }),
       "pending", "", true},
      {"legacy without resume", record("running", ""), "unavailable", "", false},
      {"legacy stopped resumable without id",
       with(record("stopped", ""), [](Session& s) { s.resumeSupported = true; }), "unavailable", "", false},
  };
  const NativeCandidateConfirmer never = [](const Session&, std::string_view, std::string_view) {
    ADD_FAILURE() << "no confirmation expected";
    return std::string();
  };
  for (const Case& c : cases) {
    Session s = c.in;
    s.resumabilityState = "resumable";
    normalizePersistedNativeIdentity(s, never);
    EXPECT_EQ(s.nativeSessionState, c.state) << c.name;
    EXPECT_EQ(s.candidateNativeSessionId, c.candidate) << c.name;
    EXPECT_EQ(s.nativeSessionBaseline.empty(), !c.baselineKept) << c.name;
    EXPECT_EQ(s.resumabilityState, "resumable") << c.name;
  }
}

TEST(NormalizeNativeIdentityTest, LegacyIdentifiersAreAskedOfTheAgent) {
  Session asked;
  std::string askedFor;
  std::string observedFrom;
  const auto confirmer = [&](std::string answer) {
    return NativeCandidateConfirmer([&, answer](const Session& s, std::string_view candidate, std::string_view from) {
      asked = s;
      askedFor = candidate;
      observedFrom = from;
      return answer;
    });
  };
  Session s = record("stopped", "");
  s.resumeSupported = true;
  s.nativeSessionId = " n-9 ";
  s.resumabilityState = "resumable";
  normalizePersistedNativeIdentity(s, confirmer("n-9"));
  EXPECT_EQ(askedFor, "n-9");
  EXPECT_EQ(observedFrom, s.startedAt);
  EXPECT_EQ(asked.workingDirectory, "/work");
  EXPECT_EQ(s.nativeSessionState, "confirmed");
  EXPECT_EQ(s.nativeSessionId, "n-9");
  EXPECT_EQ(s.resumabilityState, "unknown");
  EXPECT_FALSE(s.nativeSessionBaseline.empty());

  Session unconfirmed = record("stopped", "");
  unconfirmed.resumeSupported = true;
  unconfirmed.nativeSessionId = " n-8 ";
  unconfirmed.resumabilityState = "bogus";
  normalizePersistedNativeIdentity(unconfirmed, confirmer(""));
  EXPECT_EQ(unconfirmed.nativeSessionState, "pending");
  EXPECT_EQ(unconfirmed.candidateNativeSessionId, "n-8");
  EXPECT_EQ(unconfirmed.resumabilityState, "unknown");
}

TEST(RehydrateTest, OnlyEndedUnconfirmedCandidatesWithAFolder) {
  Session base = record("exited", "unavailable");
  base.resumeSupported = true;
  base.candidateNativeSessionId = "c-1";
  EXPECT_TRUE(shouldRehydrateNativeSession(base));
  const std::function<void(Session&)> breaks[] = {
      [](Session& s) { s.resumeSupported = false; },
      [](Session& s) { s.workingDirectory = "  "; },
      [](Session& s) { s.nativeSessionState = "pending"; },
      [](Session& s) { s.nativeSessionState = "confirmed"; },
      [](Session& s) { s.candidateNativeSessionId = " "; },
  };
  for (const auto& change : breaks) {
    Session s = base;
    change(s);
    EXPECT_FALSE(shouldRehydrateNativeSession(s));
  }
}

class SessionLoadTest : public ::testing::Test {
 protected:
  fs::path stateDir() const { return dir.path() / "state"; }

  std::unique_ptr<localstore::Store> store() {
    fs::create_directories(stateDir());
    auto opened = localstore::Store::open(stateDir() / "state.db");
    EXPECT_TRUE(opened) << opened.error().message();
    return std::move(*opened);
  }

  void storeRows(const std::vector<Session>& records) {
    auto db = store();
    for (const Session& s : records) {
      auto row = sessionRow(*db, s);
      ASSERT_TRUE(row);
      ASSERT_TRUE(db->upsertSession(*row));
    }
  }

  Result<std::shared_ptr<Server>> open() { return Server::newWithVersion(stateDir(), nullptr, "7.7.7"); }

  // The session once `done` holds for it (within 5 s).
  Session awaitSession(Server& server, const std::string& id, const std::function<bool(const Session&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (true) {
      auto s = server.sessions().rawSession(id);
      EXPECT_TRUE(s);
      if (!s || done(*s) || std::chrono::steady_clock::now() > deadline) return s.value_or(Session{});
      std::this_thread::sleep_for(20ms);
    }
  }

  testing::TempDir dir;
};

TEST_F(SessionLoadTest, TheLegacyListIsMigratedOnceAndRowsWinAfterwards) {
  Session first = record("stopped", "confirmed");
  first.sessionId = "legacy-1";
  first.nativeSessionId = "n-1";
  first.logPath = "/old/log";
  first.token = "clear-token";
  Session second = record("exited", "pending");
  second.sessionId = "legacy-2";
  ASSERT_TRUE(store()->put(kLegacySessionsKey, json::Value::array({toJson(first), toJson(second)})));

  {
    auto server = open();
    ASSERT_TRUE(server) << server.error().message();
    const Session one = (*server)->sessions().rawSession("legacy-1").value();
    EXPECT_EQ(one.logPath, "");
    EXPECT_EQ(one.token, "clear-token");
    EXPECT_EQ((*server)->sessions().rawSession("legacy-2")->nativeSessionState, "unavailable");
    EXPECT_TRUE((*server)->close());
  }
  auto db = store();
  EXPECT_FALSE(db->getRaw(kLegacySessionsKey).value().has_value());
  const auto rows = db->listSessions().value();
  ASSERT_EQ(rows.size(), 2u);
  // The token is sealed in the row.
  for (const auto& row : rows) EXPECT_EQ(row.payload.find("clear-token"), std::string::npos);

  // A legacy list that shows up again is ignored while rows exist, and
  // removed again.
  Session third = record("stopped", "unavailable");
  third.sessionId = "legacy-3";
  ASSERT_TRUE(db->put(kLegacySessionsKey, json::Value::array({toJson(third)})));
  auto server = open();
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_TRUE((*server)->sessions().rawSession("legacy-1"));
  EXPECT_FALSE((*server)->sessions().rawSession("legacy-3"));
  EXPECT_TRUE((*server)->close());
  EXPECT_FALSE(db->getRaw(kLegacySessionsKey).value().has_value());
}

TEST_F(SessionLoadTest, UnreadableRecordsFailTheStart) {
  {
    auto db = store();
    ASSERT_TRUE(db->upsertSession({"broken", "agent-x", "running", "/w", 0, "", "{not json"}));
  }
  auto server = open();
  ASSERT_FALSE(server);
  EXPECT_TRUE(server.error().message().starts_with("decode persisted session broken: ")) << server.error().message();

  localstore::testing::RawDb(stateDir() / "state.db").exec("DELETE FROM sessions");
  ASSERT_TRUE(store()->putRaw(kLegacySessionsKey, R"({"sessionId":"x"})"));
  EXPECT_FALSE(open());
}

TEST_F(SessionLoadTest, RunningRecordsWithoutAVerifiedHost) {
  // PID 0 and a host port that refuses: "running" until the status check
  // finds the host gone.
  Session unreachable = record("running", "unavailable");
  unreachable.sessionId = "no-pid";
  unreachable.endpoint = "127.0.0.1:1";
  unreachable.token = "t";
  // A live process that is no session host.
  platform::SpawnOptions spawn;
  spawn.program = "sleep";
  spawn.args = {"sleep", "30"};
  auto foreign = platform::spawnProcess(spawn);
  ASSERT_TRUE(foreign);
  const pid_t foreignPid = foreign->pid();
  Session reused = record("running", "unavailable");
  reused.sessionId = "reused";
  reused.pid = foreign->pid();
  reused.endpoint = "127.0.0.1:1";
  Session stopped = record("stopped", "unavailable");
  stopped.sessionId = "ended";
  stopped.pid = foreign->pid();
  storeRows({unreachable, reused, stopped});

  auto server = open();
  ASSERT_TRUE(server) << server.error().message();
  const Session interrupted = (*server)->sessions().rawSession("reused").value();
  EXPECT_EQ(interrupted.status, "interrupted");
  EXPECT_EQ(interrupted.pid, 0);
  EXPECT_FALSE(interrupted.stoppedAt.empty());
  EXPECT_EQ((*server)->sessions().rawSession("ended")->status, "stopped");
  EXPECT_EQ((*server)->sessions().rawSession("ended")->pid, foreign->pid());
  const Session exited =
      awaitSession(**server, "no-pid", [](const Session& s) { return s.status != "running"; });
  EXPECT_EQ(exited.status, "exited");
  EXPECT_TRUE((*server)->close());
  EXPECT_FALSE(platform::pidfdExited(foreign->pidfd()));
  (void)foreign->kill(SIGKILL);
  (void)foreign->wait();

  const auto rows = localstore::testing::RawDb(stateDir() / "state.db")
                        .rows("SELECT session_id, status, process_id FROM sessions ORDER BY session_id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"ended", "stopped", std::to_string(foreignPid)}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"no-pid", "exited", "NULL"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"reused", "interrupted", "NULL"}));
}

}  // namespace
}  // namespace orvane::taskdaemon

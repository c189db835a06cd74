// The services of the daemon against fakes of each other: the sessions with
// a recovery index that answers from a table, the recovery index with
// sessions that hold a given set of native identifiers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <utility>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/recovery/recovery_index.h"
#include "agent/taskdaemon/sessions/session_rows.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

constexpr std::string_view kOwned = "该原生会话已在会话列表中或正在导入，请从会话列表打开";

class FakeRecovery final : public RecoveryLookup {
 public:
  std::optional<RecoveryCandidate> indexedSession(std::string_view agentId, std::string_view nativeId) override {
    const auto found = records.find(recoveryKey(agentId, nativeId));
    if (found == records.end()) return std::nullopt;
    return found->second;
  }
  void queueRefresh(std::string_view agentId) override { queued.emplace_back(agentId); }

  void index(std::string id, std::string directory, bool resumable, std::string title) {
    RecoveryCandidate r;
    r.agentId = "codex";
    r.nativeSessionId = std::move(id);
    r.workingDirectory = std::move(directory);
    r.resumable = resumable;
    r.name = std::move(title);
    records.insert_or_assign(recoveryKey(r.agentId, r.nativeSessionId), r);
  }

  RecoveryRecords records;
  std::vector<std::string> queued;
};

class FakeSessions final : public SessionDirectory {
 public:
  NativeIdSet ownedNativeIds(std::string_view agentId, bool withStarts) override {
    asked.emplace_back(agentId, withStarts);
    return owned;
  }
  Status applyRecoveryRefresh(std::string_view, const NativeIdSet&) override { return {}; }

  NativeIdSet owned;
  std::vector<std::pair<std::string, bool>> asked;
};

class ServiceSeamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agents' own files, which a loaded session may look for, are this
    // test's.
    ::setenv("HOME", dir.path().c_str(), 1);
    auto opened = localstore::Store::open(dir.path() / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
  }

  // The checks that a load starts end before the test does.
  void TearDown() override {
    for (const auto& sessions : loaded) sessions->cancelWorkers();
    workers->wait();
  }

  // An ended Codex session in `directory`, as a stored row.
  void storeSession(const std::string& id, const std::string& directory, const std::string& candidate = "") {
    Session s;
    s.sessionId = id;
    s.agentId = "codex";
    s.name = "Session " + id;
    s.workingDirectory = directory;
    s.resumeSupported = true;
    s.status = std::string(kSessionExited);
    s.nativeSessionState = std::string(kNativeUnavailable);
    s.resumabilityState = std::string(kResumabilityUnknown);
    s.candidateNativeSessionId = candidate;
    s.startedAt = "2025-01-01T00:00:00Z";
    auto row = sessionRow(*store, s);
    ASSERT_TRUE(row);
    ASSERT_TRUE(store->upsertSession(*row));
  }

  std::shared_ptr<Sessions> loadSessions() {
    auto sessions = Sessions::create(store, "1.0.0", {}, recovery, workers);
    EXPECT_TRUE(sessions->load());
    loaded.push_back(sessions);
    return sessions;
  }

  testing::TempDir dir;
  std::shared_ptr<localstore::Store> store;
  std::shared_ptr<FakeRecovery> recovery = std::make_shared<FakeRecovery>();
  std::shared_ptr<Workers> workers = Workers::create();
  std::vector<std::shared_ptr<Sessions>> loaded;
};

TEST_F(ServiceSeamsTest, SessionsBindOnlyWhatTheIndexHoldsAndTakeItsTitle) {
  storeSession("s1", "/work/p");
  storeSession("s2", "/work/p");
  recovery->index("n-1", "/work/p/", true, "Indexed title");
  recovery->index("n-2", "/elsewhere", true, "");
  recovery->index("n-3", "/work/p", false, "");
  const auto sessions = loadSessions();

  const struct {
    const char* session;
    const char* nativeId;
    std::string error;  // empty: bound
  } cases[] = {
      {"s1", "n-2", "native session is not indexed for this Agent and directory"},
      {"s1", "n-3", "native session is not indexed for this Agent and directory"},
      {"s1", "unknown", "native session is not indexed for this Agent and directory"},
      {"s1", " n-1 ", ""},
      // Held by s1 now.
      {"s2", "n-1", std::string(kOwned)},
  };
  for (const auto& c : cases) {
    const auto bound = sessions->bindNativeSessionID(c.session, c.nativeId);
    EXPECT_EQ(bound ? "" : bound.error().message(), c.error) << c.session << " " << c.nativeId;
  }
  const auto s1 = sessions->rawSession("s1");
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->nativeSessionId, "n-1");
  EXPECT_EQ(s1->nativeSessionState, kNativeConfirmed);
  EXPECT_EQ(s1->resumabilityState, kResumable);
  EXPECT_EQ(s1->name, "Indexed title");
  EXPECT_EQ(sessions->ownedNativeIds("codex", false), (NativeIdSet{"n-1"}));
}

TEST_F(ServiceSeamsTest, ARefreshedIndexConfirmsALoneCandidateAndMarksTheRest) {
  storeSession("candidate", "/work/p", "n-4");
  storeSession("unknown", "/work/p");
  recovery->index("n-4", "/work/p", true, "Found again");
  const auto sessions = loadSessions();

  ASSERT_TRUE(sessions->applyRecoveryRefresh("codex", {"n-4"}));
  const auto confirmed = sessions->rawSession("candidate");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->nativeSessionId, "n-4");
  EXPECT_EQ(confirmed->nativeSessionState, kNativeConfirmed);
  EXPECT_EQ(confirmed->resumabilityState, kResumable);
  EXPECT_EQ(confirmed->name, "Found again");
  EXPECT_EQ(sessions->rawSession("unknown")->resumabilityState, kNotResumable);

  // What was written is what a later daemon reads.
  const auto reloaded = loadSessions();
  EXPECT_EQ(reloaded->rawSession("candidate")->nativeSessionId, "n-4");
}

TEST_F(ServiceSeamsTest, TheImportListLeavesOutWhatTheSessionsHoldOrStart) {
  json::Value stored = json::Value::array();
  for (const char* id : {"free", "held"}) {
    RecoveryCandidate r;
    r.agentId = "codex";
    r.nativeSessionId = id;
    r.workingDirectory = "/work/p";
    r.source = "Codex CLI";
    stored.push_back(toJson(r));
  }
  ASSERT_TRUE(store->put(kRecoveryIndexKey, stored));
  RecoveryIndex index(store);
  ASSERT_TRUE(index.load());
  FakeSessions sessions;
  sessions.owned = {"held"};

  const auto list = index.importable(" codex ", "/work/p", sessions);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().nativeSessionId, "free");
  EXPECT_EQ(sessions.asked, (std::vector<std::pair<std::string, bool>>{{"codex", true}}));

  EXPECT_EQ(index.importable("  ", "", sessions).error().message(), "Agent is required");
  // An agent without resumable sessions lists nothing and asks nobody.
  EXPECT_TRUE(index.importable("no-such-agent", "", sessions)->empty());
  EXPECT_EQ(sessions.asked.size(), 1u);
  EXPECT_EQ(index.indexedSession("codex", "held")->workingDirectory, "/work/p");
}

}  // namespace
}  // namespace orvane::taskdaemon

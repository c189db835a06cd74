// The recovery index's rules without a daemon: loading, the records built
// from a discovery, the lost-record guard, the import list and the refresh
// queue.

#include "agent/taskdaemon/recovery/recovery_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/time_format.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sessionadapter::NativeSessionCandidate;

NativeSessionCandidate candidate(std::string id, std::string dir, bool resumable = true, bool known = true) {
  NativeSessionCandidate c;
  c.id = std::move(id);
  c.workingDirectory = std::move(dir);
  c.resumable = resumable;
  c.resumabilityKnown = known;
  c.source = "Codex CLI";
  return c;
}

RecoveryCandidate record(std::string agent, std::string id, std::string dir, std::string modified,
                         bool resumable = true) {
  RecoveryCandidate r;
  r.agentId = std::move(agent);
  r.nativeSessionId = std::move(id);
  r.workingDirectory = std::move(dir);
  r.modifiedAt = std::move(modified);
  r.resumable = resumable;
  r.sourcePath = "/somewhere/" + r.nativeSessionId + ".jsonl";
  r.sourceFingerprint = "metadata-v3:1:2";
  return r;
}

TEST(RecoveryIndexTest, LoadingKeepsGeminisFlagAndDropsRecordsWithoutIdentity) {
  const json::Value stored = json::parse(R"([
    {"agentId":"claude-code","nativeSessionId":"a","source":"Claude Code","resumable":false},
    {"agentId":"gemini","nativeSessionId":"b","source":"Gemini CLI","resumable":false},
    {"agentId":" ","nativeSessionId":"c"},
    {"agentId":"codex","nativeSessionId":""}
  ])").value();
  auto index = decodeStoredRecoveryIndex(stored);
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_EQ(index->size(), 2u);
  EXPECT_TRUE(index->at("claude-code/a").resumable);
  EXPECT_FALSE(index->at("gemini/b").resumable);

  // What is stored reads back the same.
  auto again = decodeStoredRecoveryIndex(encodeStoredRecoveryIndex(*index));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *index);
  EXPECT_FALSE(decodeStoredRecoveryIndex(json::parse(R"({"not":"a list"})").value()));
}

TEST(RecoveryIndexTest, RecordsFromADiscovery) {
  std::vector<NativeSessionCandidate> found = {
      candidate(" id-1 ", "/work/project"),
      candidate("id-2", "/work/project/", false, true),
      candidate("id-5", "/work/Project"),  // another folder
      candidate("id-3", "  "),  // no directory: never indexed
      candidate("  ", "/work/project"),
      candidate("id-4", "/other", false, false),
  };
  found[0].name = "  Title  ";
  found[0].modifiedAt = timefmt::TimePoint(std::chrono::seconds(1700000000) + 500ms);
  const auto scanned = timefmt::TimePoint(std::chrono::seconds(1700000100));
  const auto records = buildRecoveryRecords(" codex ", found, {"id-2"}, scanned);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].agentId, "codex");
  EXPECT_EQ(records[0].nativeSessionId, "id-1");
  EXPECT_EQ(records[0].name, "Title");
  EXPECT_EQ(records[0].modifiedAt, "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(records[0].lastScannedAt, "2023-11-14T22:15:00Z");
  EXPECT_FALSE(records[0].managed);
  EXPECT_TRUE(records[1].managed);
  EXPECT_FALSE(records[1].resumable);
  EXPECT_EQ(records[1].modifiedAt, "");
  // Resumability unknown counts as resumable except for Gemini.
  EXPECT_TRUE(records[3].resumable);
  EXPECT_FALSE(buildRecoveryRecords("Gemini", {found[5]}, {}, scanned)[0].resumable);
  // The first two share a directory by its key; letter case tells apart.
  EXPECT_EQ(records[0].directoryMatchCount, 2);
  EXPECT_EQ(records[1].directoryMatchCount, 2);
  EXPECT_EQ(records[2].nativeSessionId, "id-5");
  EXPECT_EQ(records[2].directoryMatchCount, 1);
  EXPECT_EQ(records[3].directoryMatchCount, 1);
}

TEST(RecoveryIndexTest, ASourceThatStillExistsMustYieldItsRecordAgain) {
  testing::TempDir tmp;
  const fs::path present = tmp.path() / "present.JSONL";
  testing::writeFile(present, "{}\n");
  const auto from = [](std::string id, const fs::path& path) {
    NativeSessionCandidate c = candidate(std::move(id), "/w");
    c.sourcePath = path.string();
    return c;
  };
  const std::vector<NativeSessionCandidate> previous = {from("kept", present), from("gone", tmp.path() / "gone.json"),
                                                        from("db-row", tmp.path() / "present.db")};
  testing::writeFile(tmp.path() / "present.db", "");

  EXPECT_TRUE(guardLostRecords(previous, {from("kept", present)}));
  const auto lost = guardLostRecords(previous, {from("other", present)});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(),
            "native session source is still present but its indexed record could not be read: " + present.string());
  // The same identifier from another file does not count.
  EXPECT_FALSE(guardLostRecords(previous, {from("kept", tmp.path() / "elsewhere.jsonl")}));
}

TEST(RecoveryIndexTest, TheImportListFiltersAndOrders) {
  RecoveryRecords index;
  for (RecoveryCandidate r : {record("codex", "b", "/Work/Project", "2025-01-02T00:00:00Z"),
                              record("codex", "a", "/work/project/", "2025-01-02T00:00:00Z"),
                              record("codex", "c", "/work/project", "2025-01-03T00:00:00Z"),
                              record("codex", "old", "/work/project", ""),
                              record("codex", "owned", "/work/project", "2025-02-01T00:00:00Z"),
                              record("codex", "closed", "/work/project", "2025-02-01T00:00:00Z", false),
                              record("codex", "elsewhere", "/elsewhere", "2025-02-01T00:00:00Z"),
                              record("grok", "g", "/work/project", "2025-02-01T00:00:00Z")}) {
    r.managed = true;
    index.emplace(recoveryKey(r.agentId, r.nativeSessionId), r);
  }
  const auto ids = [](const std::vector<RecoveryCandidate>& list) {
    std::vector<std::string> out;
    for (const RecoveryCandidate& r : list) out.push_back(r.nativeSessionId);
    return out;
  };
  // "/Work/Project" is another folder than "/work/project".
  const auto list = importableRecoveryCandidates(index, "codex", "/work/project/", {"owned"});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"c", "a", "old"}));
  EXPECT_EQ(ids(importableRecoveryCandidates(index, "codex", "/Work/Project", {"owned"})),
            (std::vector<std::string>{"b"}));
  for (const RecoveryCandidate& r : list) {
    EXPECT_FALSE(r.managed);
    EXPECT_TRUE(r.sourcePath.empty());
    EXPECT_TRUE(r.sourceFingerprint.empty());
    EXPECT_FALSE(toJson(r).contains("sourcePath"));
  }
  EXPECT_EQ(ids(importableRecoveryCandidates(index, "codex", "  ", {"owned"})),
            (std::vector<std::string>{"elsewhere", "c", "a", "b", "old"}));
}

TEST(RecoveryIndexTest, DirectoryKeys) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/work/./x/", " /work/x", true},
           {"/work/y/../x//", "/work/x", true},
           {"/Work/x", "/work/x", false},
           {"/home/u/WORK/proj", "/home/u/work/proj", false},
           {"", "", false},
           {"/work/x", "/work/y", false},
       }) {
    EXPECT_EQ(sameRecoveryDirectory(c.a, c.b), c.same) << c.a << " | " << c.b;
  }
}

TEST(RecoveryRefreshQueueTest, OffersNeverWaitAndAFullQueueDrops) {
  RecoveryRefreshQueue queue;
  EXPECT_FALSE(queue.offer("   "));
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(queue.offer(" codex ")) << i;
  EXPECT_FALSE(queue.offer("grok"));
  EXPECT_EQ(queue.size(), 32u);
  const Context ctx = Context::withCancel(Context::background());
  EXPECT_EQ(queue.next(ctx, std::chrono::steady_clock::now()), "codex");
  EXPECT_TRUE(queue.offer("grok"));
}

TEST(RecoveryRefreshQueueTest, WaitingEndsWithAnOfferTheDeadlineOrTheContext) {
  RecoveryRefreshQueue queue;
  const Context ctx = Context::withCancel(Context::background());
  EXPECT_EQ(queue.next(ctx, std::chrono::steady_clock::now() + 20ms), std::nullopt);

  std::thread offer([&queue] {
    std::this_thread::sleep_for(50ms);
    queue.offer("gemini");
  });
  EXPECT_EQ(queue.next(ctx, std::chrono::steady_clock::now() + 10s), "gemini");
  offer.join();

  std::thread cancel([&ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.next(ctx, began + 10s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  cancel.join();
}

}  // namespace
}  // namespace orvane::taskdaemon

// Grok's session search database and legacy summary files.

#include <gtest/gtest.h>

#include <chrono>

#include "agent/sessionadapter/fingerprint.h"
#include "agent/sessionadapter/grok_adapter.h"
#include "fixture.h"

namespace orvane::sessionadapter {
namespace {

using namespace fixture;

class GrokAdapterTest : public HomeTest {
 protected:
  fs::path sessions() const { return home() / ".grok" / "sessions"; }
  fs::path database() const { return sessions() / "session_search.sqlite"; }

  void createDatabase(const std::string& rows) {
    Database db(database());
    db.exec("CREATE TABLE session_docs (session_id TEXT, cwd TEXT, updated_at INTEGER, title TEXT);" + rows);
  }
  static std::string row(unsigned n, const std::string& cwd, const std::string& updatedAt = "1700000000",
                         const std::string& title = "'t'") {
    return "INSERT INTO session_docs VALUES ('" + uuid(n) + "', '" + cwd + "', " + updatedAt + ", " + title + ");";
  }
  fs::path summary(const std::string& workspace, unsigned n, const std::string& cwd, const std::string& text = "") {
    const auto path = sessions() / workspace / uuid(n) / "summary.json";
    write(path, R"({"info":{"id":")" + uuid(n) + R"(","cwd":")" + cwd + R"("},"summary":")" + text + "\"}");
    return path;
  }
  GrokAdapter adapter(PathPolicy paths = PathPolicy::host()) const {
    return GrokAdapter(fixedEnvironment(home(), paths));
  }
  static std::vector<std::string> ids(const std::vector<NativeSessionCandidate>& found) {
    std::vector<std::string> out;
    for (const auto& c : found) out.push_back(c.id);
    return out;
  }
};

TEST(GrokUpdatedTimeTest, SecondsAndMilliseconds) {
  const std::pair<std::int64_t, timefmt::TimePoint> cases[] = {
      {1'700'000'000, unixTime(1'700'000'000)},
      {1'700'000'000'000, unixTime(1'700'000'000)},
      {1'700'000'000'123, unixTime(1'700'000'000) + std::chrono::milliseconds(123)},
      {100'000'000'000, unixTime(100'000'000'000)},  // the bound itself counts seconds
      {0, unixTime(0)},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(grokUpdatedTime(value), want) << value;
}

TEST_F(GrokAdapterTest, DiscoversDatabaseRowsThenSummaries) {
  createDatabase(row(1, "/work/app", "1700000000000", "'  Title one  '") + row(2, "/work/other") +
                 "INSERT INTO session_docs VALUES ('not-a-uuid', '/w', 1, 't');" + row(1, "/dup"));
  const auto legacy = summary("ws", 3, "/work/app", " Old session ");
  setModified(legacy, 1'600'000'000);
  summary("ws", 1, "/work/app", "also in the database");

  const auto found = adapter().discover("");
  ASSERT_EQ(ids(found), (std::vector<std::string>{uuid(1), uuid(2), uuid(3)}));
  EXPECT_EQ(found[0].name, "Title one");
  EXPECT_EQ(found[0].workingDirectory, "/work/app");
  EXPECT_EQ(found[0].modifiedAt, unixTime(1'700'000'000));
  EXPECT_EQ(found[0].source, "Grok");
  EXPECT_TRUE(found[0].resumable);
  EXPECT_TRUE(found[0].resumabilityKnown);
  EXPECT_EQ(found[0].sourcePath, database().string());
  EXPECT_EQ(found[0].sourceFingerprint, sourceFingerprint(database()));
  EXPECT_EQ(found[2].name, "Old session");
  EXPECT_EQ(found[2].modifiedAt, unixTime(1'600'000'000));
  EXPECT_EQ(found[2].sourcePath, legacy.string());
  EXPECT_EQ(found[2].sourceFingerprint, sourceFingerprint(legacy));

  EXPECT_EQ(ids(adapter().discover("/work/app")), (std::vector<std::string>{uuid(1), uuid(3)}));
}

TEST_F(GrokAdapterTest, NullInARowFailsTheWholeDiscovery) {
  createDatabase(row(1, "/work/app") + row(2, "/work/app", "1700000000", "NULL"));
  auto found = adapter().discoverIncrementalChecked("", {});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message().starts_with("read Grok session row: ")) << found.error().message();
  EXPECT_TRUE(adapter().discover("").empty());
  EXPECT_TRUE(adapter().discoverIncremental("", {}).empty());
}

TEST_F(GrokAdapterTest, MalformedSummariesFailTheWholeDiscovery) {
  struct Case {
    const char* name;
    std::string content;
    std::string want;  // the message begins with this
  };
  const auto file = sessions() / "ws" / uuid(1) / "summary.json";
  const Case cases[] = {
      {"blank cwd", R"({"info":{"id":")" + uuid(1) + R"(","cwd":"  "}})",
       "Grok session summary has invalid identity: " + file.string()},
      {"id without a UUID", R"({"info":{"id":"abc","cwd":"/w"}})",
       "Grok session summary has invalid identity: " + file.string()},
      {"no JSON", "not json", "decode Grok session summary: "},
      {"cwd not a text", R"({"info":{"id":")" + uuid(1) + R"(","cwd":5}})", "decode Grok session summary: "},
  };
  for (const auto& c : cases) {
    write(file, c.content);
    auto found = adapter().discoverIncrementalChecked("", {});
    ASSERT_FALSE(found) << c.name;
    EXPECT_TRUE(found.error().message().starts_with(c.want)) << c.name << ": " << found.error().message();
    EXPECT_TRUE(adapter().discover("").empty()) << c.name;
  }
}

TEST_F(GrokAdapterTest, UnchangedDatabaseIsTakenOverWholeAndAWalWriteIsSeen) {
  {
    Database db(database());
    db.exec("PRAGMA journal_mode=WAL;");
  }
  createDatabase(row(1, "/work/app"));
  // SQLite leaves an empty "-wal" behind after the first read of a WAL
  // database, which changes the fingerprint once.
  adapter().discover("");
  const auto first = adapter().discover("");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].sourceFingerprint, sourceFingerprint(database()));

  // Marked candidates prove the database was not opened again.
  auto marked = first;
  marked[0].name = "from the earlier discovery";
  const auto reused = adapter().discoverIncremental("/elsewhere", marked);
  ASSERT_EQ(reused.size(), 1u);  // taken over whole, without the directory filter
  EXPECT_EQ(reused[0].name, "from the earlier discovery");

  // A write that only reaches the "-wal" companion still leads to a new query.
  const auto mainBefore = sourceFingerprint(database()).substr(0, sourceFingerprint(database()).find(';'));
  Database writer(database());
  writer.exec("PRAGMA wal_autocheckpoint=0;" + row(2, "/work/app"));
  const auto fingerprint = sourceFingerprint(database());
  ASSERT_TRUE(fingerprint.starts_with(mainBefore + ";wal:")) << fingerprint;
  const auto again = adapter().discoverIncremental("", marked);
  EXPECT_EQ(ids(again), (std::vector<std::string>{uuid(1), uuid(2)}));
  EXPECT_EQ(again[0].name, "t");

  // One candidate with another fingerprint is enough to query again.
  auto mixed = again;
  mixed.push_back(again[0]);
  mixed.back().sourceFingerprint = "metadata-v3:1:1";
  mixed[0].name = "stale";
  EXPECT_EQ(adapter().discoverIncremental("", mixed)[0].name, "t");
}

TEST_F(GrokAdapterTest, UnchangedSummariesAreTakenOverWithoutReading) {
  const auto file = summary("ws", 1, "/work/app", "Before");
  const auto first = adapter().discover("");
  ASSERT_EQ(first.size(), 1u);
  swapContentKeepingMetadata(file, "broken");
  const auto reused = adapter().discoverIncrementalChecked("", first);
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_EQ(reused->at(0).name, "Before");
  EXPECT_TRUE(adapter().discoverIncremental("/work/other", first).empty());
  EXPECT_FALSE(adapter().discoverIncrementalChecked("", {}));
}

TEST_F(GrokAdapterTest, ConfirmCandidate) {
  createDatabase(row(1, "/Work/App") + row(2, "/work/app/") + row(5, "C:\\Work\\App"));
  summary("ws-a", 3, "/work/app");
  summary("ws-b", 4, "/work/other");
  const auto posix = adapter();
  EXPECT_EQ(posix.confirmCandidate("/work/app", " " + uuid(2) + " ", "", {}), uuid(2));  // trailing separator
  EXPECT_EQ(posix.confirmCandidate("/work/app", uuid(1), "", {}), "");  // POSIX paths keep their letter case
  EXPECT_EQ(adapter(PathPolicy::windows()).confirmCandidate("c:/work/app/", uuid(5), "", {}), uuid(5));
  EXPECT_EQ(posix.confirmCandidate("/work/app", uuid(3), "", {}), uuid(3));  // from a summary
  EXPECT_EQ(posix.confirmCandidate("/work/app", uuid(4), "", {}), "");
  EXPECT_EQ(posix.confirmCandidate("/work/app", uuid(2), "", {uuid(2)}), "");
  EXPECT_EQ(posix.confirmCandidate("/work/app", "../ws-a/" + uuid(3), "", {}), "");
  EXPECT_EQ(posix.confirmCandidate("", uuid(4), "", {}), uuid(4));
}

TEST_F(GrokAdapterTest, BaselineHoldsTheDatabaseSessionsOfTheDirectory) {
  createDatabase(row(1, "/work/app") + row(2, "/WORK/APP") + row(3, "/work/other") + row(5, "C:\\Work\\App") +
                 row(6, "c:\\work\\app"));
  summary("ws", 4, "/work/app");
  EXPECT_EQ(adapter().captureBaseline("/work/app/"), (std::vector<std::string>{uuid(1)}));
  // Windows rules: the same directory in any letter case.
  EXPECT_EQ(adapter(PathPolicy::windows()).captureBaseline("C:\\work\\APP"),
            (std::vector<std::string>{uuid(5), uuid(6)}));
  EXPECT_TRUE(adapter().captureBaseline(" ").empty());
}

TEST_F(GrokAdapterTest, CheckedDiscoveryFailures) {
  auto nothing = adapter().discoverIncrementalChecked("", {});
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_TRUE(nothing->empty());

  fs::create_directories(database());
  auto notFile = adapter().discoverIncrementalChecked("", {});
  ASSERT_FALSE(notFile);
  EXPECT_EQ(notFile.error().message(),
            "open Grok session database: Grok session database is not a regular file: " + database().string());
  fs::remove(database());

  write(database(), "this is not a database, only some text that is long enough");
  auto notDb = adapter().discoverIncrementalChecked("", {});
  ASSERT_FALSE(notDb);
  EXPECT_TRUE(notDb.error().message().starts_with("query Grok session database: ")) << notDb.error().message();
  fs::remove(database());

  fs::remove_all(home() / ".grok");
  write(sessions(), "a file where the sessions folder should be");
  auto badSessions = adapter().discoverIncrementalChecked("", {});
  ASSERT_FALSE(badSessions);
  EXPECT_TRUE(badSessions.error().message().starts_with("open Grok session database: stat "))
      << badSessions.error().message();
}

TEST_F(GrokAdapterTest, LockedDatabaseFailsDiscoveryQuickly) {
  createDatabase(row(1, "/work/app"));
  Database writer(database());
  writer.exec("BEGIN EXCLUSIVE;" + row(2, "/work/app"));
  const auto started = std::chrono::steady_clock::now();
  auto found = adapter().discoverIncrementalChecked("", {});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message().starts_with("query Grok session database: ")) << found.error().message();
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(adapter().confirmCandidate("/work/app", uuid(1), "", {}), "");
  writer.exec("ROLLBACK");
  EXPECT_EQ(adapter().confirmCandidate("/work/app", uuid(1), "", {}), uuid(1));
}

}  // namespace
}  // namespace orvane::sessionadapter

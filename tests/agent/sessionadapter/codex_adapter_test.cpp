// Codex CLI's rollouts, titles and log database.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "agent/sessionadapter/codex_adapter.h"
#include "agent/sessionadapter/fingerprint.h"
#include "fixture.h"

namespace orvane::sessionadapter {
namespace {

using namespace fixture;

std::string sessionMeta(const std::string& id, const std::string& cwd) {
  return R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd + R"(","originator":"cli"}})";
}

class CodexAdapterTest : public HomeTest {
 protected:
  fs::path codexHome() const { return home() / ".codex-cli"; }
  fs::path rollout(const std::string& day, const std::string& id) const {
    return codexHome() / "sessions" / day / ("rollout-2025-03-07T10-00-00-" + id + ".jsonl");
  }
  fs::path archived(const std::string& id) const {
    return codexHome() / "archived_sessions" / ("rollout-" + id + ".jsonl");
  }
  // The local calendar day `offset` days from today, as sessions/<y>/<m>/<d>.
  static std::string localDay(int offset) {
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday += offset;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    std::mktime(&day);
    char text[16];
    std::strftime(text, sizeof text, "%Y/%m/%d", &day);
    return text;
  }
  CodexAdapter adapter() const { return CodexAdapter(env()); }

  void logsDatabase(const std::string& name, const std::string& rows) {
    Database db(codexHome() / name);
    db.exec("CREATE TABLE logs (ts INTEGER, thread_id TEXT, process_uuid TEXT);" + rows);
  }
};

TEST_F(CodexAdapterTest, CaptureNativeIDTakesTheLeftmostUuidAsWritten) {
  const auto a = adapter();
  EXPECT_EQ(a.captureNativeId("session id: " + uuid(1) + " then " + uuid(2)), uuid(1));
  EXPECT_EQ(a.captureNativeId("id: ABCDEF01-2345-6789-ABCD-EF0123456789\x1b[0m"),
            "ABCDEF01-2345-6789-ABCD-EF0123456789");
  EXPECT_EQ(a.captureNativeId("no identifier"), "");
  // Split across two runs of output: found once the kept tail holds it whole.
  const std::string id = uuid(3);
  const std::string firstRun = "starting... session " + id.substr(0, 10);
  EXPECT_EQ(a.captureNativeId(firstRun), "");
  EXPECT_EQ(a.captureNativeId(firstRun + id.substr(10) + "\r\n"), id);
}

TEST_F(CodexAdapterTest, DiscoversRolloutsAndArchivedSessions) {
  const auto live = rollout("2025/03/07", uuid(1));
  write(live, sessionMeta(uuid(1), "/work/app") + "\n" + R"({"type":"response_item"})" + "\n");
  setModified(live, 1'700'000'000);
  write(rollout("2025/03/06", uuid(2)), sessionMeta(uuid(2), "/work/other") + "\n");
  write(archived(uuid(3)), sessionMeta(uuid(3), "/work/app") + "\n  \n\t\n");
  write(archived(uuid(4)), sessionMeta(uuid(4), "/work/app") + "\n\nx\n");

  const auto found = adapter().discover("");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].id, uuid(2));  // 2025/03/06 before 2025/03/07
  EXPECT_EQ(found[1].id, uuid(1));
  EXPECT_EQ(found[2].id, uuid(3));
  EXPECT_EQ(found[3].id, uuid(4));

  EXPECT_EQ(found[1].workingDirectory, "/work/app");
  EXPECT_EQ(found[1].source, "Codex CLI");
  EXPECT_EQ(found[1].modifiedAt, unixTime(1'700'000'000));
  EXPECT_EQ(found[1].sourcePath, live.string());
  EXPECT_EQ(found[1].sourceFingerprint, sourceFingerprint(live));
  EXPECT_TRUE(found[1].resumabilityKnown);
  EXPECT_TRUE(found[1].resumable);
  EXPECT_FALSE(found[0].resumable);  // only the first line
  EXPECT_FALSE(found[2].resumable);  // blank lines only
  EXPECT_TRUE(found[3].resumable);

  const auto mine = adapter().discover("/work/app/");
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].id, uuid(1));
}

TEST_F(CodexAdapterTest, RolloutsThatAreNoSessions) {
  struct Case {
    const char* name;
    std::string firstLine;
  };
  const Case cases[] = {
      {"payload id without a UUID", sessionMeta("not-a-uuid", "/w")},
      {"another record type", R"({"type":"turn_context","payload":{"id":")" + uuid(1) + R"(","cwd":"/w"}})"},
      {"type in another letter case", R"({"type":"Session_Meta","payload":{"id":")" + uuid(1) + R"(","cwd":"/w"}})"},
      {"payload id not a text", R"({"type":"session_meta","payload":{"id":5,"cwd":"/w"}})"},
      {"first line past 64 KiB",
       R"({"type":"session_meta","payload":{"id":")" + uuid(1) + R"(","cwd":"/w","pad":")" +
           std::string(64 * 1024, 'x') + "\"}}"},
      {"empty first line", ""},
      {"cut off", sessionMeta(uuid(1), "/w").substr(0, 40)},
  };
  unsigned n = 10;
  for (const auto& c : cases) {
    write(rollout("2025/01/01", uuid(++n)), c.firstLine + "\n" + sessionMeta(uuid(1), "/w") + "\n");
  }
  EXPECT_TRUE(adapter().discover("").empty());

  // The bound counts the line end: a first line just inside it is read.
  const std::string meta = sessionMeta(uuid(1), "/w");
  const std::string padded = meta.substr(0, meta.size() - 2) + R"(,"pad":")" +
                             std::string(64 * 1024 - 1 - (meta.size() - 2) - 11, 'x') + "\"}}";
  ASSERT_EQ(padded.size() + 1, 64u * 1024);
  write(rollout("2025/01/02", uuid(1)), padded + "\n");
  EXPECT_EQ(adapter().discover("").size(), 1u);
}

TEST_F(CodexAdapterTest, TitlesFromTheIndexAndTheNewestStateDatabase) {
  write(codexHome() / "session_index.jsonl",
        R"({"id":")" + uuid(1) + R"(","thread_name":" Indexed one "})" + "\n" +
            R"({"id":")" + uuid(2) + R"(","thread_name":"Indexed two"})" + "\n" +
            R"({"id":")" + uuid(2) + R"(","thread_name":""})" + "\n" +  // a later empty name replaces
            R"({"id":")" + uuid(3) + R"(","thread_name":"Only indexed"})" + "\n" + "garbage\n" +
            R"({"id":"plain","thread_name":"not an id"})" + "\n");
  // The newest file lacks the table and is passed over; the oldest is never read.
  Database(codexHome() / "state_12.sqlite").exec("CREATE TABLE other (x);");
  Database state(codexHome() / "state_7.sqlite");
  state.exec("CREATE TABLE threads (id TEXT, title TEXT, name TEXT);");
  state.exec("INSERT INTO threads VALUES ('" + uuid(1) + "', 'Row title one', '');");
  state.exec("INSERT INTO threads VALUES ('" + uuid(2) + "', ' Row title two ', NULL);");
  state.exec("INSERT INTO threads VALUES ('" + uuid(4) + "', 'Row title', '  Named  ');");
  state.exec("INSERT INTO threads VALUES ('" + uuid(5) + "', '', '');");
  state.exec("INSERT INTO threads VALUES (NULL, 'x', 'y');");
  Database(codexHome() / "state_2.sqlite")
      .exec("CREATE TABLE threads (id TEXT, title TEXT, name TEXT);"
            "INSERT INTO threads VALUES ('" + uuid(6) + "', 'Old', 'Old');");

  const auto titles = codexSessionTitles(codexHome());
  const std::map<std::string, std::string> want = {
      {uuid(1), "Indexed one"},    // empty name: the index's thread name
      {uuid(2), "Row title two"},  // empty name and index: the row's title
      {uuid(3), "Only indexed"},
      {uuid(4), "Named"},  // uuid(5) has no title anywhere
  };
  EXPECT_EQ(titles, want);
}

TEST_F(CodexAdapterTest, StateDatabaseWithoutTheNameColumn) {
  Database(codexHome() / "state_5.sqlite")
      .exec("CREATE TABLE threads (id TEXT, title TEXT);"
            "INSERT INTO threads VALUES ('" + uuid(1) + "', 'Title only');");
  EXPECT_EQ(codexSessionTitles(codexHome()), (std::map<std::string, std::string>{{uuid(1), "Title only"}}));
}

TEST_F(CodexAdapterTest, DiscoveryTakesTitlesAndRefreshesThemOnReusedCandidates) {
  const auto file = rollout("2025/03/07", uuid(1));
  write(file, sessionMeta(uuid(1), "/work/app") + "\n");
  write(codexHome() / "session_index.jsonl", R"({"id":")" + uuid(1) + R"(","thread_name":"First"})" "\n");
  const auto first = adapter().discover("");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "First");

  // The rollout is taken over unread (its new text is unseen); the title is fresh.
  swapContentKeepingMetadata(file, sessionMeta(uuid(1), "/work/new") + "\n");
  write(codexHome() / "session_index.jsonl", R"({"id":")" + uuid(1) + R"(","thread_name":"Second"})" "\n");
  const auto again = adapter().discoverIncremental("", first);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].name, "Second");
  EXPECT_EQ(again[0].workingDirectory, "/work/app");
  EXPECT_TRUE(adapter().discoverIncremental("/work/new", first).empty());
}

TEST_F(CodexAdapterTest, ConfirmCandidate) {
  write(rollout("2025/03/07", uuid(1)), sessionMeta(uuid(1), "/work/app") + "\n");
  write(archived(uuid(2)), sessionMeta(uuid(2), "/work/app") + "\n");
  write(rollout("2025/03/07", uuid(3)), sessionMeta(uuid(4), "/work/app") + "\n");  // named for another id
  write(rollout("2025/03/07", uuid(5)), sessionMeta(uuid(5), "/work/other") + "\n");

  const auto a = adapter();
  EXPECT_EQ(a.confirmCandidate("/work/app", " " + uuid(1) + " ", "", {}), uuid(1));
  EXPECT_EQ(a.confirmCandidate("/work/app/", uuid(2), "", {}), uuid(2));  // archived
  EXPECT_EQ(a.confirmCandidate("/work/app", uuid(4), "", {}), "");
  EXPECT_EQ(a.confirmCandidate("/work/app", uuid(5), "", {}), "");
  EXPECT_EQ(a.confirmCandidate("/work/app", uuid(1), "", {uuid(1)}), "");
  EXPECT_EQ(a.confirmCandidate("  ", uuid(1), "", {}), "");  // never for a blank directory
  EXPECT_EQ(a.confirmCandidate("/work/app", "*", "", {}), "");
  EXPECT_EQ(a.confirmCandidate("/work/app", "../" + uuid(1), "", {}), "");
}

TEST_F(CodexAdapterTest, BaselineLooksAtYesterdayTodayAndTomorrow) {
  write(rollout(localDay(-1), uuid(1)), sessionMeta(uuid(1), "/work/app") + "\n");
  write(rollout(localDay(0), uuid(2)), sessionMeta(uuid(2), "/work/app/") + "\n");
  write(rollout(localDay(1), uuid(3)), sessionMeta(uuid(3), "/work/app") + "\n");
  write(rollout(localDay(0), uuid(4)), sessionMeta(uuid(4), "/work/other") + "\n");
  write(rollout(localDay(-3), uuid(5)), sessionMeta(uuid(5), "/work/app") + "\n");

  auto baseline = adapter().captureBaseline("/work/app");
  std::sort(baseline.begin(), baseline.end());
  EXPECT_EQ(baseline, (std::vector<std::string>{uuid(1), uuid(2), uuid(3)}));
  EXPECT_TRUE(adapter().captureBaseline("").empty());
  EXPECT_TRUE(CodexAdapter(fixedEnvironment("")).captureBaseline("/work/app").empty());
}

TEST_F(CodexAdapterTest, ProcessCandidateFromTheNewestLogDatabase) {
  write(rollout("2025/03/07", uuid(1)), sessionMeta(uuid(1), "/work/app") + "\n");
  write(rollout("2025/03/07", uuid(2)), sessionMeta(uuid(2), "/work/other") + "\n");
  logsDatabase("logs_2.sqlite",
               "INSERT INTO logs VALUES (1700000100, '" + uuid(1) + "', 'pid:4242:abc');"
               "INSERT INTO logs VALUES (1700000100, '" + uuid(1) + "', 'pid:4242:def');"
               "INSERT INTO logs VALUES (1700000100, '" + uuid(2) + "', 'pid:4242:abc');"  // another directory
               "INSERT INTO logs VALUES (1699999999, '" + uuid(9) + "', 'pid:4242:abc');"  // too early
               "INSERT INTO logs VALUES (1700000100, NULL, 'pid:4242:abc');"
               "INSERT INTO logs VALUES (1700000100, '" + uuid(8) + "', 'pid:42420:abc');");
  const auto a = adapter();
  const std::string start = "2023-11-14T22:13:20.5Z";  // 1700000000.5
  EXPECT_EQ(a.codexProcessCandidate("/work/app", {7, 4242}, start, {}), uuid(1));
  EXPECT_EQ(a.codexProcessCandidate("/work/app", {4242}, start, {uuid(1)}), "");
  EXPECT_EQ(a.codexProcessCandidate("/work/app", {4242}, "yesterday", {}), "");
  EXPECT_EQ(a.codexProcessCandidate("/work/app", {}, start, {}), "");
  EXPECT_EQ(a.codexProcessCandidate("/work/app", {0, 1}, start, {}), "");  // never in the query
  EXPECT_EQ(a.codexProcessCandidate("/work/app", {99}, start, {}), "");

  // A newer database that answers without rows ends the search.
  logsDatabase("logs_3.sqlite", "");
  EXPECT_EQ(a.codexProcessCandidate("/work/app", {4242}, start, {}), "");
}

TEST_F(CodexAdapterTest, ProcessCandidateSkipsFailingDatabasesAndRefusesAmbiguity) {
  write(rollout("2025/03/07", uuid(1)), sessionMeta(uuid(1), "/work/app") + "\n");
  write(rollout("2025/03/07", uuid(2)), sessionMeta(uuid(2), "/work/app") + "\n");
  Database(codexHome() / "logs_9.sqlite").exec("CREATE TABLE other (x);");  // the query fails
  fs::create_directories(codexHome() / "logs_8.sqlite");                     // not a regular file
  logsDatabase("logs_1.sqlite", "INSERT INTO logs VALUES (1700000100, '" + uuid(1) + "', 'pid:50:a');");
  const std::string start = "2023-11-14T22:13:20Z";
  EXPECT_EQ(adapter().codexProcessCandidate("/work/app", {50}, start, {}), uuid(1));

  logsDatabase("logs_5.sqlite",
               "INSERT INTO logs VALUES (1700000100, '" + uuid(1) + "', 'pid:50:a');"
               "INSERT INTO logs VALUES (1700000100, '" + uuid(2) + "', 'pid:51:a');");
  EXPECT_EQ(adapter().codexProcessCandidate("/work/app", {50, 51}, start, {}), "");
  EXPECT_EQ(adapter().codexProcessCandidate("/work/app", {51}, start, {}), uuid(2));
}

TEST_F(CodexAdapterTest, CheckedDiscovery) {
  auto nothing = adapter().discoverIncrementalChecked("", {});
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_TRUE(nothing->empty());

  write(rollout("2025/03/07", uuid(1)), "not json\n");  // malformed is never an error
  write(archived(uuid(2)), sessionMeta(uuid(2), "/w") + "\n");
  auto found = adapter().discoverIncrementalChecked("", {});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);

  struct Case {
    fs::path file;  // a file where a folder should be
    std::string want;
  };
  const Case cases[] = {
      {codexHome() / "archived_sessions", "read Codex archived sessions directory: open "},
      {codexHome() / "sessions", "read Codex sessions directory: open "},
  };
  for (const auto& c : cases) {
    fs::remove_all(c.file);
    write(c.file, "x");
    auto failed = adapter().discoverIncrementalChecked("", {});
    ASSERT_FALSE(failed) << c.want;
    EXPECT_TRUE(failed.error().message().starts_with(c.want)) << failed.error().message();
  }
}

}  // namespace
}  // namespace orvane::sessionadapter

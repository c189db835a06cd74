#include <gtest/gtest.h>

#include <chrono>

#include "support/raw_db.h"
#include "agent/localstore/store.h"
#include "support/temp_dir.h"

namespace orvane::localstore {
namespace {

using testing::RawDb;
using testing::Rows;

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class StructuredStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_ / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDb>(dir_ / "state.db");
  }

  void putSnapshots(const std::string& text) {
    const auto status = store_->putAgentSnapshots(text);
    ASSERT_TRUE(status) << status.error().message();
  }
  Rows snapshotRows() {
    return raw_->rows(
        "SELECT agent_id, status, version, install_path, detail, checked_at FROM agent_snapshots "
        "ORDER BY agent_id");
  }
  void putReachability(const std::string& text) {
    const auto status = store_->putAPIReachability(text);
    ASSERT_TRUE(status) << status.error().message();
  }

  orvane::testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RawDb> raw_;
};

TEST_F(StructuredStateTest, SnapshotsEmptyTableReadsAsEmptyListAtCurrentTime) {
  const auto before = nowMillis();
  auto got = store_->getAgentSnapshots();
  const auto after = nowMillis();
  ASSERT_TRUE(got && *got);
  auto value = json::parse(**got);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["items"], json::Value::array());
  EXPECT_GE((*value)["updatedAt"].get<std::int64_t>(), before);
  EXPECT_LE((*value)["updatedAt"].get<std::int64_t>(), after);
  EXPECT_EQ(**got, R"({"items":[],"updatedAt":)" + std::to_string((*value)["updatedAt"].get<std::int64_t>()) + "}");
}

TEST_F(StructuredStateTest, SnapshotsStoreAndReadBack) {
  // 1704164645123 ms = 2024-01-02T03:04:05.123Z
  putSnapshots(R"({"items":[
      {"id":"codex","status":"installed","version":"1.2","path":"/opt/codex","detail":"<ok>","logPath":"/l"},
      {"id":"claude","status":"not_installed"},
      {"status":"installed"},
      {"id":"gemini"},
      {"id":"grok","status":"checking","version":""}],
    "updatedAt":1704164645123})");
  EXPECT_EQ(snapshotRows(), (Rows{{"claude", "not-installed", "NULL", "NULL", "NULL", "2024-01-02T03:04:05.123Z"},
                                  {"codex", "installed", "1.2", "/opt/codex", "<ok>", "2024-01-02T03:04:05.123Z"},
                                  {"grok", "checking", "NULL", "NULL", "NULL", "2024-01-02T03:04:05.123Z"}}));
  auto got = store_->getAgentSnapshots();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got,
            R"({"items":[{"id":"claude","status":"not-installed"},)"
            R"({"detail":"\u003cok\u003e","id":"codex","path":"/opt/codex","status":"installed","version":"1.2"},)"
            R"({"id":"grok","status":"checking"}],"updatedAt":1704164645123})");
}

TEST_F(StructuredStateTest, SnapshotsMergeKeepsSettledStateAgainstTransientReports) {
  putSnapshots(R"({"items":[{"id":"codex","status":"installed","version":"1"},
                            {"id":"claude","status":"not-installed"},
                            {"id":"gemini","status":"installed"},
                            {"id":"grok","status":"error"}],"updatedAt":1000})");
  putSnapshots(R"({"items":[{"id":"codex","status":"checking"},
                            {"id":"claude","status":"error"},
                            {"id":"gemini","status":"not-installed"},
                            {"id":"grok","status":"checking"},
                            {"id":"qwen","status":"installed"},
                            {"id":"qwen","status":"error"},
                            {"id":"kimi","status":"checking"},
                            {"id":"kimi","status":"installed"}],"updatedAt":2000})");
  EXPECT_EQ(snapshotRows(), (Rows{{"claude", "not-installed", "NULL", "NULL", "NULL", "1970-01-01T00:00:01Z"},
                                  {"codex", "installed", "1", "NULL", "NULL", "1970-01-01T00:00:01Z"},
                                  {"gemini", "not-installed", "NULL", "NULL", "NULL", "1970-01-01T00:00:02Z"},
                                  {"grok", "checking", "NULL", "NULL", "NULL", "1970-01-01T00:00:02Z"},
                                  {"kimi", "installed", "NULL", "NULL", "NULL", "1970-01-01T00:00:02Z"},
                                  {"qwen", "installed", "NULL", "NULL", "NULL", "1970-01-01T00:00:02Z"}}));
  auto got = store_->getAgentSnapshots();
  ASSERT_TRUE(got && *got);
  EXPECT_NE(got->value().find(R"("updatedAt":2000})"), std::string::npos) << **got;

  // A report that names only some agents keeps the others.
  putSnapshots(R"({"items":[{"id":"codex","status":"not-installed"}]})");
  EXPECT_EQ(snapshotRows().size(), 6u);
  // An empty list empties the table.
  putSnapshots(R"({"items":[],"updatedAt":3000})");
  EXPECT_TRUE(snapshotRows().empty());
}

TEST_F(StructuredStateTest, SnapshotsDecodeErrorChangesNothing) {
  putSnapshots(R"({"items":[{"id":"codex","status":"installed"}],"updatedAt":1000})");
  for (const char* bad : {"{", R"({"items":{}})", R"({"items":[{"id":1}]})", R"({"updatedAt":1.5})", "[]"}) {
    EXPECT_FALSE(store_->putAgentSnapshots(bad)) << bad;
  }
  EXPECT_EQ(snapshotRows().size(), 1u);
}

TEST_F(StructuredStateTest, ReachabilityEmptyTablesAreNotFound) {
  auto got = store_->getAPIReachability();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST_F(StructuredStateTest, ReachabilityStoresTheRecognisedEntries) {
  putReachability(R"({
    "codex":{"status":"reachable","configured":true,"checkedAt":"2024-01-01T00:00:00Z","providerResults":{
      "p1":{"status":"reachable","latencyMs":120,"httpStatus":200,"host":"api.example","fromCache":true,
            "checkedAt":"2024-01-01T00:00:05Z","nextCheckAt":"2024-01-01T01:00:00Z","extra":1},
      "p2":{"status":"timeout","latencyMs":12.5,"httpStatus":"200","errorType":"timeout","fromCache":"yes"},
      "p3":{"status":7},
      "p4":{"latencyMs":1},
      "p5":null}},
    "key":{"status":"reachable"},
    "value":{"status":"reachable"},
    "claude":{"status":"ok"},
    "gemini":{"status":"unknown"},
    "":{"status":"reachable"}})");
  EXPECT_EQ(raw_->rows("SELECT status, configured, checked_at FROM api_reachability_agents WHERE agent_id = 'codex'"),
            (Rows{{"reachable", "1", "2024-01-01T00:00:00Z"}}));
  EXPECT_EQ(raw_->rows("SELECT agent_id FROM api_reachability_agents ORDER BY 1"), (Rows{{"codex"}, {"gemini"}}));
  EXPECT_EQ(raw_->rows("SELECT provider_id, status, latency_ms, error_type, checked_at, host, http_status, "
                       "next_check_at, from_cache FROM api_reachability ORDER BY 1"),
            (Rows{{"p1", "reachable", "120", "NULL", "2024-01-01T00:00:05Z", "api.example", "200",
                   "2024-01-01T01:00:00Z", "1"},
                  {"p2", "timeout", "NULL", "timeout", "2024-01-01T00:00:00Z", "NULL", "NULL", "NULL", "0"}}));
  // An agent without "checkedAt" gets the current time.
  const std::string geminiTime = raw_->scalar("SELECT checked_at FROM api_reachability_agents WHERE agent_id='gemini'");
  EXPECT_EQ(geminiTime.size() >= 20 && geminiTime.back() == 'Z', true) << geminiTime;

  auto got = store_->getAPIReachability();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, R"({"codex":{"status":"reachable","configured":true,"checkedAt":"2024-01-01T00:00:05Z",)"
                   R"("providerResults":{"p1":{"status":"reachable","checkedAt":"2024-01-01T00:00:05Z",)"
                   R"("host":"api.example","latencyMs":120,"httpStatus":200,"nextCheckAt":"2024-01-01T01:00:00Z",)"
                   R"("fromCache":true},"p2":{"status":"timeout","checkedAt":"2024-01-01T00:00:00Z",)"
                   R"("errorType":"timeout"}}},"gemini":{"status":"unknown","configured":false,"checkedAt":")" +
                       geminiTime + R"("}})");
}

TEST_F(StructuredStateTest, ReachabilityIntegerRule) {
  struct Case {
    const char* latency;
    const char* stored;
  };
  for (const Case& c :
       {Case{"120", "120"}, Case{"12.5", "NULL"}, Case{"1e2", "100"}, Case{"-3", "-3"}, Case{"\"120\"", "NULL"},
        Case{"true", "NULL"}, Case{"null", "NULL"}, Case{"9223372036854775807", "NULL"},
        Case{"-9223372036854775808", "-9223372036854775808"}, Case{"1e300", "NULL"}}) {
    putReachability(std::string(R"({"codex":{"status":"reachable","providerResults":{"p":{"status":"reachable",)") +
                    R"("latencyMs":)" + c.latency + "}}}}");
    EXPECT_EQ(raw_->scalar("SELECT latency_ms FROM api_reachability"), c.stored) << c.latency;
  }
}

TEST_F(StructuredStateTest, ReachabilityReplacesEverythingAndDecodeErrorsChangeNothing) {
  putReachability(R"({"codex":{"status":"reachable","providerResults":{"p":{"status":"reachable"}}}})");
  for (const char* bad : {"[1]", R"({"codex":[]})", R"({"codex":{"configured":"yes"}})",
                          R"({"codex":{"status":"reachable","providerResults":{"p":"x"}}})", "nope"}) {
    EXPECT_FALSE(store_->putAPIReachability(bad)) << bad;
  }
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM api_reachability"), "1");
  putReachability(R"({"claude":{"status":"checking"}})");
  EXPECT_EQ(raw_->rows("SELECT agent_id FROM api_reachability_agents"), (Rows{{"claude"}}));
  EXPECT_EQ(raw_->scalar("SELECT COUNT(*) FROM api_reachability"), "0");
}

TEST_F(StructuredStateTest, ReachabilityProviderWithoutSummaryRow) {
  raw_->exec(
      "INSERT INTO api_reachability (agent_id, provider_id, status, checked_at) VALUES "
      "('codex', 'b', 'timeout', '2024-01-01T00:00:01Z'), ('codex', 'a', 'reachable', '2024-01-01T00:00:09Z')");
  auto got = store_->getAPIReachability();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, R"({"codex":{"status":"","configured":false,"checkedAt":"2024-01-01T00:00:09Z","providerResults":{)"
                   R"("a":{"status":"reachable","checkedAt":"2024-01-01T00:00:09Z"},)"
                   R"("b":{"status":"timeout","checkedAt":"2024-01-01T00:00:01Z"}}}})");
}

}  // namespace
}  // namespace orvane::localstore

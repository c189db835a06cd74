#include "agent/localstore/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace orvane::localstore {
namespace {

using testing::RawDb;
using testing::Rows;

mode_t fileMode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> openStore() {
    auto store = Store::open(dbPath());
    EXPECT_TRUE(store) << (store ? "" : store.error().message());
    return store ? std::move(*store) : nullptr;
  }
  std::filesystem::path dbPath() const { return dir_ / "state" / "nested" / "state.db"; }

  orvane::testing::TempDir dir_;
};

TEST_F(StoreTest, OpenRefusesEmptyPath) {
  auto store = Store::open("");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "sqlite path is required");
}

TEST_F(StoreTest, OpenCreatesPrivateFolderAndFileAndJournal) {
  const mode_t previous = ::umask(0);  // the modes must not depend on the umask
  auto store = openStore();
  ::umask(previous);
  ASSERT_TRUE(store);
  EXPECT_EQ(fileMode(dbPath().parent_path()), 0700u);
  EXPECT_EQ(fileMode(dbPath()), 0600u);

  // The rollback journal exists while a write is in progress.
  RawDb raw(dbPath());
  raw.exec("BEGIN IMMEDIATE; INSERT INTO daemon_kv (key, value) VALUES ('k', '1');");
  const auto journal = std::filesystem::path(dbPath().string() + "-journal");
  ASSERT_TRUE(std::filesystem::exists(journal));
  EXPECT_EQ(fileMode(journal), 0600u);
  raw.exec("ROLLBACK");
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "delete");
}

TEST_F(StoreTest, OpenTightensModeOfExistingFile) {
  std::filesystem::create_directories(dbPath().parent_path());
  orvane::testing::writeFile(dbPath(), "");
  ::chmod(dbPath().c_str(), 0644);
  ASSERT_TRUE(openStore());
  EXPECT_EQ(fileMode(dbPath()), 0600u);
}

TEST_F(StoreTest, SchemaColumnsInCreationOrder) {
  ASSERT_TRUE(openStore());
  RawDb raw(dbPath());
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"daemon_kv", "key value updated_at"},
      {"agent_snapshots", "agent_id status version install_path detail checked_at"},
      {"environment_snapshots", "id payload checked_at"},
      {"api_reachability",
       "agent_id provider_id status latency_ms error_type checked_at host http_status next_check_at from_cache"},
      {"api_reachability_agents", "agent_id status configured checked_at"},
      {"sessions", "session_id agent_id status working_directory process_id native_session_id payload updated_at"},
      {"daemon_events", "id kind payload created_at"},
      {"route_profiles", "account_id agent_id model_type payload"},
      {"route_candidates", "account_id agent_id model_type candidate_id position payload"},
      {"route_active", "account_id agent_id model_type"},
  };
  for (const auto& [table, columns] : tables) {
    std::string names;
    for (const auto& row : raw.rows("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
      names += (names.empty() ? "" : " ") + row[0];
    }
    EXPECT_EQ(names, columns) << table;
  }
}

TEST_F(StoreTest, OldFileGainsLateReachabilityColumnsAndKeepsRows) {
  std::filesystem::create_directories(dbPath().parent_path());
  {
    RawDb raw(dbPath());
    raw.exec(
        "CREATE TABLE api_reachability (agent_id TEXT NOT NULL, provider_id TEXT NOT NULL, status TEXT NOT NULL, "
        "latency_ms INTEGER, error_type TEXT, checked_at TEXT NOT NULL, PRIMARY KEY (agent_id, provider_id));"
        "INSERT INTO api_reachability VALUES ('codex', 'p1', 'reachable', 42, NULL, '2024-01-02T03:04:05Z');"
        "INSERT INTO api_reachability VALUES ('codex', 'p2', 'timeout', NULL, 'timeout', '2024-01-02T03:04:06Z');"
        "CREATE TABLE daemon_kv (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL, "
        "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO daemon_kv (key, value) VALUES ('install_tasks', '[]');");
  }
  {
    auto store = openStore();
    ASSERT_TRUE(store);
    auto reachability = store->getAPIReachability();
    ASSERT_TRUE(reachability && *reachability);
    EXPECT_EQ(**reachability,
              R"({"codex":{"status":"","configured":false,"checkedAt":"2024-01-02T03:04:06Z","providerResults":{)"
              R"("p1":{"status":"reachable","checkedAt":"2024-01-02T03:04:05Z","latencyMs":42},)"
              R"("p2":{"status":"timeout","checkedAt":"2024-01-02T03:04:06Z","errorType":"timeout"}}}})");
    ASSERT_TRUE(store->close());
  }
  ASSERT_TRUE(openStore());  // a second open finds every column in place
  RawDb raw(dbPath());
  EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('api_reachability') "
                     "WHERE cid >= 6 ORDER BY cid"),
            (Rows{{"host", "TEXT", "0", "NULL"},
                  {"http_status", "INTEGER", "0", "NULL"},
                  {"next_check_at", "TEXT", "0", "NULL"},
                  {"from_cache", "INTEGER", "1", "0"}}));
  EXPECT_EQ(raw.rows("SELECT agent_id, provider_id, host, http_status, next_check_at, from_cache "
                     "FROM api_reachability ORDER BY provider_id"),
            (Rows{{"codex", "p1", "NULL", "NULL", "NULL", "0"}, {"codex", "p2", "NULL", "NULL", "NULL", "0"}}));
  EXPECT_EQ(raw.scalar("SELECT value FROM daemon_kv WHERE key = 'install_tasks'"), "[]");
}

TEST_F(StoreTest, RouteCleanUpAtOpenDeletesExactlyTheStaleRows) {
  ASSERT_TRUE(openStore());
  {
    RawDb raw(dbPath());
    raw.exec(R"sql(
      INSERT INTO route_profiles VALUES
        ('acc', 'routed', 'm', '{"connectionMode":"routed","selectionMode":"manual"}'),
        ('acc', 'direct', 'm', '{"connectionMode":"direct","selectionMode":"manual"}'),
        ('acc', 'implicit', 'm', '{"selectionMode":"manual"}'),
        ('acc', 'follow', 'm', '{"selectionMode":"follow"}'),
        ('acc', 'directEmpty', 'm', '{"connectionMode":"direct","selectionMode":"manual"}'),
        ('other', 'routed', 'm', '{"connectionMode":"routed","selectionMode":"follow"}');
      INSERT INTO route_candidates VALUES
        ('acc', 'routed', 'm', 'custom1', 0, '{"id":"custom1","source":"custom"}'),
        ('acc', 'routed', 'm', 'plat1', 1, '{"id":"plat1","source":"platform"}'),
        ('acc', 'direct', 'm', 'custom2', 0, '{"id":"custom2","source":"custom"}'),
        ('acc', 'implicit', 'm', 'custom3', 0, '{"id":"custom3","source":"custom"}'),
        ('acc', 'orphan', 'm', 'custom4', 0, '{"id":"custom4","source":"custom"}'),
        ('other', 'routed', 'm', 'custom5', 0, '{"id":"custom5","source":"custom"}');
      INSERT INTO route_active VALUES
        ('acc', 'routed', 'm'),
        ('acc', 'implicit', 'm'),
        ('acc', 'follow', 'other-type'),
        ('acc', 'gone', 'm'),
        ('other', 'routed', 'm');
    )sql");
  }
  ASSERT_TRUE(openStore());
  RawDb raw(dbPath());
  EXPECT_EQ(
      raw.rows("SELECT account_id, agent_id FROM route_profiles ORDER BY 1, 2"),
      (Rows{{"acc", "direct"}, {"acc", "directEmpty"}, {"acc", "follow"}, {"acc", "routed"}, {"other", "routed"}}));
  EXPECT_EQ(raw.rows("SELECT account_id, agent_id, candidate_id FROM route_candidates ORDER BY 1, 2, 3"),
            (Rows{{"acc", "direct", "custom2"}, {"acc", "orphan", "custom4"}, {"acc", "routed", "plat1"}}));
  EXPECT_EQ(raw.rows("SELECT account_id, agent_id FROM route_active ORDER BY 1, 2"),
            (Rows{{"acc", "routed"}, {"other", "routed"}}));
}

TEST_F(StoreTest, KeyValueOperations) {
  auto store = openStore();
  ASSERT_TRUE(store);
  const auto expectObject = [](const json::Value& value) -> Status {
    if (!value.is_object()) return fail(json::typeError(value, "map[string]interface {}"));
    return {};
  };

  auto absent = store->get("missing", expectObject);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_TRUE(store->deleteKey("missing"));

  ASSERT_TRUE(store->put("text", json::Value("just text")));
  auto wrong = store->get("text", expectObject);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "json: cannot unmarshal string into Go value of type map[string]interface {}");

  // Keys and values are parameters, never SQL text.
  const std::string key = "it's'); DROP TABLE daemon_kv; --";
  ASSERT_TRUE(store->put(key, json::Value{{"b", 1}, {"a", "<&>"}}));
  RawDb raw(dbPath());
  raw.exec("UPDATE daemon_kv SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(store->put(key, json::Value{{"b", 2}}));
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM daemon_kv WHERE key = 'it''s''); DROP TABLE daemon_kv; --'"), "1");
  EXPECT_EQ(raw.scalar("SELECT updated_at FROM daemon_kv WHERE key = 'text'"), "2000-01-01 00:00:00");
  json::Value read;
  auto found = store->get(key, [&](const json::Value& value) -> Status {
    read = value;
    return {};
  });
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
  EXPECT_EQ(read, (json::Value{{"b", 2}}));
  const std::string updated =
      raw.scalar("SELECT updated_at FROM daemon_kv WHERE key = 'it''s''); DROP TABLE daemon_kv; --'");
  EXPECT_NE(updated, "2000-01-01 00:00:00");
  EXPECT_EQ(updated.size(), 19u) << updated;  // "YYYY-MM-DD HH:MM:SS"

  ASSERT_TRUE(store->putRaw("raw", R"({"z":1,"a":2})"));
  EXPECT_EQ(store->getRaw("raw")->value_or(""), R"({"z":1,"a":2})");
  ASSERT_TRUE(store->deleteKey("raw"));
  EXPECT_FALSE(store->getRaw("raw")->has_value());

  auto nan = store->put("nan", json::Value(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(nan);
  EXPECT_FALSE(store->getRaw("nan")->has_value());
}

// Writers of one process queue for the file: none fails because another of
// its connections is committing.
TEST_F(StoreTest, ConcurrentWritersAllSucceed) {
  auto store = openStore();
  ASSERT_TRUE(store);
  constexpr int kWriters = 16;
  constexpr int kWrites = 100;
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string key = "k" + std::to_string(w) + "-" + std::to_string(i);
        auto put = store->putRaw(key, std::to_string(i));
        auto read = put ? store->getRaw(key) : Result<std::optional<std::string>>(fail(put.error()));
        if (!read) {
          const std::lock_guard lock(mu);
          failures.push_back((put ? "read: " : "write: ") + read.error().message());
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  RawDb raw(dbPath());
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM daemon_kv"), std::to_string(kWriters * kWrites));
}

TEST_F(StoreTest, SessionRows) {
  auto store = openStore();
  ASSERT_TRUE(store);
  const SessionRow valid{"s1", "codex", "running", "/work", 0, "", R"({"id":"s1"})"};
  for (const auto& [what, row] :
       std::vector<std::pair<std::string, SessionRow>>{{"session id", {"", "codex", "running", "", 1, "", "{}"}},
                                                       {"agent id", {"s", "", "running", "", 1, "", "{}"}},
                                                       {"status", {"s", "codex", "", "", 1, "", "{}"}},
                                                       {"payload", {"s", "codex", "running", "", 1, "", ""}}}) {
    auto status = store->upsertSession(row);
    ASSERT_FALSE(status) << what;
    EXPECT_EQ(status.error().message(), "invalid session row") << what;
  }

  ASSERT_TRUE(store->upsertSession(valid));
  ASSERT_TRUE(store->upsertSession({"s2", "claude", "exited", "", -7, "native-2", R"({"id":"s2"})"}));
  ASSERT_TRUE(store->upsertSession({"s3", "gemini", "running", "/x", 4242, "", R"({"id":"s3"})"}));
  RawDb raw(dbPath());
  EXPECT_EQ(raw.rows("SELECT session_id, working_directory, process_id, native_session_id FROM sessions ORDER BY 1"),
            (Rows{{"s1", "/work", "NULL", "NULL"}, {"s2", "", "NULL", "native-2"}, {"s3", "/x", "4242", "NULL"}}));

  // Ordered by update time, then id; an upsert replaces the row and its time.
  raw.exec(
      "UPDATE sessions SET updated_at = '2001-01-01 00:00:00' WHERE session_id IN ('s1', 's3');"
      "UPDATE sessions SET updated_at = '2000-01-01 00:00:00' WHERE session_id = 's2';");
  auto rows = store->listSessions();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].sessionID, "s2");
  EXPECT_EQ((*rows)[0].processID, 0);
  EXPECT_EQ((*rows)[0].nativeSessionID, "native-2");
  EXPECT_EQ((*rows)[1].sessionID, "s1");
  EXPECT_EQ((*rows)[1].workingDirectory, "/work");
  EXPECT_EQ((*rows)[1].payload, R"({"id":"s1"})");
  EXPECT_EQ((*rows)[2].processID, 4242);

  ASSERT_TRUE(store->upsertSession({"s2", "claude", "stopped", "/y", 9, "", R"({"id":"s2","v":2})"}));
  rows = store->listSessions();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  const SessionRow& last = rows->back();
  EXPECT_EQ(last.sessionID, "s2");
  EXPECT_EQ(last.status, "stopped");
  EXPECT_EQ(last.workingDirectory, "/y");
  EXPECT_EQ(last.processID, 9);
  EXPECT_EQ(last.nativeSessionID, "");
  EXPECT_EQ(last.payload, R"({"id":"s2","v":2})");
}

// All rows of a batch or none: an invalid row leaves the table as it was.
TEST_F(StoreTest, SessionRowsInOneBatch) {
  auto store = openStore();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->upsertSession({"s1", "codex", "running", "", 0, "", R"({"v":1})"}));
  const std::vector<SessionRow> broken = {{"s1", "codex", "exited", "", 0, "", R"({"v":2})"},
                                          {"s2", "codex", "", "", 0, "", "{}"}};
  const auto refused = store->upsertSessions(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid session row");
  RawDb raw(dbPath());
  EXPECT_EQ(raw.rows("SELECT session_id, status, payload FROM sessions"), (Rows{{"s1", "running", R"({"v":1})"}}));

  const std::vector<SessionRow> batch = {{"s1", "codex", "exited", "", 0, "", R"({"v":2})"},
                                         {"s2", "gemini", "running", "/w", 7, "n", "{}"}};
  ASSERT_TRUE(store->upsertSessions(batch));
  EXPECT_EQ(raw.rows("SELECT session_id, status, process_id FROM sessions ORDER BY 1"),
            (Rows{{"s1", "exited", "NULL"}, {"s2", "running", "7"}}));
  EXPECT_TRUE(store->upsertSessions({}));
}

TEST_F(StoreTest, WaitsForALockHeldByAnotherConnection) {
  auto store = openStore();
  ASSERT_TRUE(store);
  RawDb raw(dbPath());
  raw.exec("BEGIN EXCLUSIVE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    raw.exec("COMMIT");
  });
  const auto status = store->put("k", json::Value(1));
  release.join();
  EXPECT_TRUE(status) << (status ? "" : status.error().message());
}

TEST_F(StoreTest, ConcurrentCallersEachGetAConnection) {
  auto store = openStore();
  ASSERT_TRUE(store);
  std::vector<std::thread> workers;
  std::mutex mu;
  std::vector<std::string> errors;
  const auto check = [&](const Status& status) {
    if (status) return;
    const std::lock_guard lock(mu);
    errors.push_back(status.error().message());
  };
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        check(store->put("k" + std::to_string(w) + "-" + std::to_string(i), json::Value(i)));
        check(store->upsertSession({"s" + std::to_string(w), "codex", "running", "", i, "", "{}"}));
        auto rows = store->listSessions();
        check(rows ? Status() : fail(rows.error()));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(store->listSessions()->size(), 6u);
}

}  // namespace
}  // namespace orvane::localstore

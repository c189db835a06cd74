// Read-only access to an agent's SQLite file: never writes, never waits long
// for the agent's lock, and takes a path as a path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "agent/sessionadapter/readonly_database.h"
#include "fixture.h"

namespace orvane::sessionadapter {
namespace {

using namespace fixture;
using std::chrono::steady_clock;

class ReadOnlyDatabaseTest : public HomeTest {
 protected:
  fs::path makeDatabase(const std::string& name = "agent.sqlite") {
    const auto path = temp_.path() / name;
    execSql(path,
            "CREATE TABLE t (a TEXT, b INTEGER);"
            "INSERT INTO t VALUES ('x', 1), (NULL, 2), ('12', NULL), ('zz', 3);");
    return path;
  }
};

TEST_F(ReadOnlyDatabaseTest, ReadsRowsAndTheirTypes) {
  auto db = ReadOnlyDatabase::open(makeDatabase());
  ASSERT_TRUE(db) << db.error().message();
  auto rows = db->query("SELECT a, b, a FROM t WHERE b IS NULL OR b < ? ORDER BY rowid", {std::int64_t{3}});
  ASSERT_TRUE(rows) << rows.error().message();

  ASSERT_TRUE(*rows->next());
  EXPECT_EQ(*rows->text(0), "x");
  EXPECT_EQ(*rows->integer(1), 1);
  EXPECT_FALSE(rows->integer(2));  // "x" is no integer

  ASSERT_TRUE(*rows->next());
  EXPECT_FALSE(rows->text(0));  // NULL is no text
  EXPECT_EQ(rows->nullableText(0), std::nullopt);
  EXPECT_EQ(*rows->text(1), "2");

  ASSERT_TRUE(*rows->next());
  EXPECT_EQ(*rows->integer(0), 12);
  EXPECT_FALSE(rows->integer(1));

  EXPECT_FALSE(*rows->next());
  EXPECT_FALSE(*rows->next());
}

TEST_F(ReadOnlyDatabaseTest, NeverWrites) {
  const auto path = makeDatabase();
  auto db = ReadOnlyDatabase::open(path);
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->query("INSERT INTO t VALUES ('y', 9)"));
  EXPECT_FALSE(db->query("CREATE TABLE u (x)"));
  auto rows = db->query("SELECT count(*) FROM t");
  ASSERT_TRUE(rows && *rows->next());
  EXPECT_EQ(*rows->integer(0), 4);
}

TEST_F(ReadOnlyDatabaseTest, MissingFileIsNotCreated) {
  const auto path = temp_.path() / "absent.sqlite";
  EXPECT_FALSE(ReadOnlyDatabase::open(path));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ReadOnlyDatabaseTest, PathsAreNeverReadAsUris) {
  // Characters that mean something in a URI are plain name characters.
  const auto odd = makeDatabase("a b?mode=rwc&x=%20#frag.sqlite");
  auto db = ReadOnlyDatabase::open(odd);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(db->query("SELECT a FROM t"));

  // A relative name that starts like a URI names a file in the current
  // folder.
  const auto previous = fs::current_path();
  fs::current_path(temp_.path());
  makeDatabase("file:data.sqlite");
  auto relative = ReadOnlyDatabase::open("file:data.sqlite");
  const bool readable = relative && relative->query("SELECT a FROM t").has_value();
  fs::current_path(previous);
  EXPECT_TRUE(readable);
  EXPECT_FALSE(ReadOnlyDatabase::open("file:absent.sqlite?mode=rwc"));
}

TEST_F(ReadOnlyDatabaseTest, LockedDatabaseAnswersWithAnErrorSoon) {
  const auto path = makeDatabase();
  Database writer(path);
  writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES ('w', 7);");

  const auto started = steady_clock::now();
  auto db = ReadOnlyDatabase::open(path);
  ASSERT_TRUE(db);
  auto rows = db->query("SELECT a FROM t");
  const auto waited = steady_clock::now() - started;
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message().find("locked"), std::string::npos) << rows.error().message();
  EXPECT_LT(waited, std::chrono::seconds(2));
  writer.exec("ROLLBACK");
}

TEST_F(ReadOnlyDatabaseTest, DeadlineInterruptsALongQuery) {
  auto db = ReadOnlyDatabase::open(makeDatabase());
  ASSERT_TRUE(db);
  const auto started = steady_clock::now();
  auto rows = db->query(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n",
      {}, steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_FALSE(rows);
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace orvane::sessionadapter

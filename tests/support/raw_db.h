#pragma once
// Direct access to a state database file for tests: fixtures written with
// plain SQL, and rows read back as text ("NULL" for a NULL column).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::localstore::testing {

using Rows = std::vector<std::vector<std::string>>;

class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
    }
    sqlite3_free(message);
  }

  Rows rows(const std::string& sql) {
    Rows out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.push_back(sqlite3_column_type(statement, i) == SQLITE_NULL
                          ? "NULL"
                          : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return out;
  }

  // The first column of the first row, "" when there is none.
  std::string scalar(const std::string& sql) {
    const Rows found = rows(sql);
    return found.empty() || found[0].empty() ? std::string() : found[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace orvane::localstore::testing

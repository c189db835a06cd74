#pragma once
// Read-only access to an agent's SQLite file. The file is opened by its plain
// path (never through URI text) with SQLITE_OPEN_READONLY, and a lock held by
// the agent is waited for at most 250 ms, so a locked database answers with
// an error instead of stalling the caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::sessionadapter {

inline constexpr std::chrono::milliseconds kDatabaseLockWait{250};

using SqlParam = std::variant<std::int64_t, std::string>;

class ReadOnlyDatabase;

// A query in progress. The first row (if any) has already been stepped to,
// so a failure to run the query at all is reported by query().
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Moves to the next row: true on a row, false past the last; a failed step
  // (a lock, the deadline) is an error.
  Result<bool> next();

  bool isNull(int column) const;
  // The column as text; NULL cannot be read as text.
  Result<std::string> text(int column) const;
  // The column as text, nullopt for NULL.
  std::optional<std::string> nullableText(int column) const;
  // The column as an integer (an integral number or a text holding one);
  // NULL and other values cannot be read as integers.
  Result<std::int64_t> integer(int column) const;

 private:
  friend class ReadOnlyDatabase;
  struct State;
  explicit Rows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ReadOnlyDatabase {
 public:
  static Result<ReadOnlyDatabase> open(const std::filesystem::path& path);
  ReadOnlyDatabase(ReadOnlyDatabase&&) noexcept;
  ReadOnlyDatabase& operator=(ReadOnlyDatabase&&) noexcept;
  ~ReadOnlyDatabase();

  // Prepares, binds and steps to the first row. `deadline`, when given,
  // interrupts the query and its later steps once passed.
  Result<Rows> query(const std::string& sql, const std::vector<SqlParam>& params = {},
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  explicit ReadOnlyDatabase(std::shared_ptr<sqlite3> db) : db_(std::move(db)) {}
  std::shared_ptr<sqlite3> db_;
};

}  // namespace orvane::sessionadapter

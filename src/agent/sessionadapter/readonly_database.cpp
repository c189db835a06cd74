#include "agent/sessionadapter/readonly_database.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

namespace orvane::sessionadapter {
namespace {

Error sqliteError(sqlite3* db, int code) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Error(std::string(text) + " (" + std::to_string(code) + ")");
}

// A relative path beginning with "file:" would be taken as a URI by a
// library built to accept them; "./" keeps it a plain path.
std::string plainPath(const std::filesystem::path& path) {
  const std::string text = path.string();
  return !text.empty() && text.front() == '/' ? text : "./" + text;
}

int pastDeadline(void* arg) {
  const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(arg);
  return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

}  // namespace

struct Rows::State {
  std::shared_ptr<sqlite3> db;
  sqlite3_stmt* statement = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool pending = false;  // the first row was stepped to by query()
  bool ended = false;

  ~State() {
    if (deadline) sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
    sqlite3_finalize(statement);
  }

  Result<bool> step() {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    ended = true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqliteError(db.get(), rc));
  }
};

Rows::Rows(std::unique_ptr<State> state) : state_(std::move(state)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

Result<bool> Rows::next() {
  if (state_->pending) {
    state_->pending = false;
    return true;
  }
  if (state_->ended) return false;
  return state_->step();
}

bool Rows::isNull(int column) const { return sqlite3_column_type(state_->statement, column) == SQLITE_NULL; }

Result<std::string> Rows::text(int column) const {
  if (isNull(column)) return fail(Error("converting NULL to string is unsupported"));
  sqlite3_stmt* statement = state_->statement;
  const auto* bytes = sqlite3_column_type(statement, column) == SQLITE_BLOB
                          ? static_cast<const char*>(sqlite3_column_blob(statement, column))
                          : reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

std::optional<std::string> Rows::nullableText(int column) const {
  auto value = text(column);
  return value ? std::optional<std::string>(std::move(*value)) : std::nullopt;
}

Result<std::int64_t> Rows::integer(int column) const {
  sqlite3_stmt* statement = state_->statement;
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(statement, column);
      if (std::trunc(value) == value && std::abs(value) < 9.2e18) return static_cast<std::int64_t>(value);
      break;
    }
    case SQLITE_TEXT: {
      const auto textValue = text(column);
      std::int64_t parsed = 0;
      const char* end = textValue->data() + textValue->size();
      const auto [ptr, ec] = std::from_chars(textValue->data(), end, parsed);
      if (ec == std::errc() && ptr == end && !textValue->empty()) return parsed;
      break;
    }
    case SQLITE_NULL:
      return fail(Error("converting NULL to int64 is unsupported"));
    default:
      break;
  }
  return fail(Error("column " + std::to_string(column) + " cannot be read as an integer"));
}

Result<ReadOnlyDatabase> ReadOnlyDatabase::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(plainPath(path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::shared_ptr<sqlite3> db(raw, [](sqlite3* handle) { sqlite3_close_v2(handle); });
  if (rc != SQLITE_OK) return fail(sqliteError(raw, rc));
  sqlite3_busy_timeout(raw, static_cast<int>(kDatabaseLockWait.count()));
  return ReadOnlyDatabase(std::move(db));
}

ReadOnlyDatabase::ReadOnlyDatabase(ReadOnlyDatabase&&) noexcept = default;
ReadOnlyDatabase& ReadOnlyDatabase::operator=(ReadOnlyDatabase&&) noexcept = default;
ReadOnlyDatabase::~ReadOnlyDatabase() = default;

Result<Rows> ReadOnlyDatabase::query(const std::string& sql, const std::vector<SqlParam>& params,
                                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto state = std::make_unique<Rows::State>();
  state->db = db_;
  state->deadline = deadline;
  if (state->deadline) sqlite3_progress_handler(db_.get(), 100, pastDeadline, &*state->deadline);
  const int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &state->statement, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError(db_.get(), rc));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const int bound = std::holds_alternative<std::int64_t>(params[i])
                          ? sqlite3_bind_int64(state->statement, index, std::get<std::int64_t>(params[i]))
                          : sqlite3_bind_text(state->statement, index, std::get<std::string>(params[i]).c_str(),
                                              static_cast<int>(std::get<std::string>(params[i]).size()),
                                              SQLITE_TRANSIENT);
    if (bound != SQLITE_OK) return fail(sqliteError(db_.get(), bound));
  }
  auto first = state->step();
  if (!first) return fail(first.error());
  state->pending = *first;
  return Rows(std::move(state));
}

}  // namespace orvane::sessionadapter

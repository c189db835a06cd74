#include "agent/localstore/sqlite.h"

#include <utility>

namespace orvane::localstore::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

int bindOne(sqlite3_stmt* statement, int index, const Param& param) {
  struct Binder {
    sqlite3_stmt* statement;
    int index;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t value) const { return sqlite3_bind_int64(statement, index, value); }
    int operator()(std::string_view text) const {
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int operator()(Blob blob) const {
      // A null data pointer would bind NULL; an empty blob must stay a blob.
      static const char empty = 0;
      const char* data = blob.bytes.empty() ? &empty : blob.bytes.data();
      return sqlite3_bind_blob64(statement, index, data, blob.bytes.size(), SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{statement, index}, param);
}

}  // namespace

bool Row::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t Row::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Row::text(int column) const {
  const void* data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<Connection> connection(new Connection(db));
  if (rc != SQLITE_OK) {
    const Error error = db != nullptr ? connection->lastError() : Error(sqlite3_errstr(rc));
    return fail(error);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (auto status = connection->execScript("PRAGMA journal_mode=DELETE"); !status) return fail(status.error());
  return connection;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Error Connection::lastError() const { return Error(sqlite3_errmsg(db_)); }

Status Connection::execScript(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  Error error(message != nullptr ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return fail(error);
}

Status Connection::exec(std::string_view sql, std::initializer_list<Param> params) {
  return query(sql, params, [](const Row&) -> Status { return {}; });
}

Status Connection::query(std::string_view sql, std::initializer_list<Param> params, const RowHandler& onRow) {
  const bool onItsOwn = sqlite3_get_autocommit(db_) != 0;
  std::unique_lock<std::mutex> writer;
  sqlite3_stmt* raw = nullptr;
  int prepared = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Reading the schema takes a shared lock, which this process's own
  // commits, back to back on a slow disk, can keep out for the whole busy
  // time-out: its writers are stopped and the statement prepared again.
  if (prepared == SQLITE_BUSY && onItsOwn && writeLock_ != nullptr) {
    writer = queueWriter();
    prepared = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  }
  if (prepared != SQLITE_OK) return fail(lastError());
  const StatementPtr statement(raw);
  // A statement that writes on its own waits for the other writers here;
  // inside a transaction the transaction holds the lock.
  if (sqlite3_stmt_readonly(raw) == 0 && onItsOwn && !writer.owns_lock()) writer = queueWriter();
  int index = 1;
  for (const Param& param : params) {
    if (bindOne(raw, index++, param) != SQLITE_OK) return fail(lastError());
  }
  bool started = false;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return {};
    // A reader that back-to-back commits kept out for the whole busy
    // time-out stops this process's writers and tries once more.
    if (rc == SQLITE_BUSY && onItsOwn && !started && !writer.owns_lock() && writeLock_ != nullptr) {
      writer = queueWriter();
      sqlite3_reset(raw);
      continue;
    }
    if (rc != SQLITE_ROW) return fail(lastError());
    started = true;
    if (auto status = onRow(Row(raw)); !status) return status;
  }
}

Status Connection::close() {
  if (db_ == nullptr) return {};
  if (sqlite3_close(db_) != SQLITE_OK) return fail(lastError());
  db_ = nullptr;
  return {};
}

Status inTransaction(Connection& connection, const std::function<Status()>& body) {
  const auto writer = connection.queueWriter();
  // Not through exec(): it would queue for the lock held here already.
  if (auto status = connection.execScript("BEGIN IMMEDIATE"); !status) return status;
  auto status = body();
  if (status) status = connection.exec("COMMIT");
  if (!status) (void)connection.exec("ROLLBACK");
  return status;
}

Pool::Pool(std::filesystem::path path, std::size_t maxOpen) : path_(std::move(path)), maxOpen_(maxOpen) {}

Pool::~Pool() { (void)close(); }

Pool::Lease::~Lease() {
  if (connection_) pool_->giveBack(std::move(connection_));
}

Result<Pool::Lease> Pool::acquire() {
  std::unique_lock lock(mu_);
  available_.wait(lock, [this] { return closed_ || !idle_.empty() || open_ < maxOpen_; });
  if (closed_) return fail("sql: database is closed");
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }
  ++open_;
  lock.unlock();
  // Opening reads the file's header; no commit of this process's own may
  // keep it out meanwhile.
  std::unique_lock writer(writeMu_);
  auto connection = Connection::open(path_);
  writer.unlock();
  if (!connection) {
    lock.lock();
    --open_;
    available_.notify_one();
    return fail(connection.error());
  }
  (*connection)->shareWriteLock(&writeMu_);
  return Lease(*this, std::move(*connection));
}

void Pool::adopt(std::unique_ptr<Connection> connection) {
  connection->shareWriteLock(&writeMu_);
  const std::lock_guard lock(mu_);
  ++open_;
  idle_.push_back(std::move(connection));
  available_.notify_one();
}

void Pool::giveBack(std::unique_ptr<Connection> connection) {
  std::unique_lock lock(mu_);
  if (closed_) {
    --open_;
    lock.unlock();
    (void)connection->close();
    return;
  }
  idle_.push_back(std::move(connection));
  available_.notify_one();
}

Status Pool::close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    const std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    idle.swap(idle_);
    open_ -= idle.size();
    available_.notify_all();
  }
  Status result;
  for (auto& connection : idle) {
    if (auto status = connection->close(); !status && result) result = status;
  }
  return result;
}

}  // namespace orvane::localstore::sqlite

#pragma once
// A thin layer over the SQLite C API: connections with the store's settings,
// statements whose every value is a bound parameter, write transactions and
// a small connection pool.

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace orvane::localstore::sqlite {

// Bytes bound as a BLOB (a plain string_view binds as TEXT).
struct Blob {
  std::string_view bytes;
};
using Param = std::variant<std::nullptr_t, std::int64_t, std::string_view, Blob>;

// One result row while a query steps through it.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  bool isNull(int column) const;
  // NULL reads as 0.
  std::int64_t integer(int column) const;
  // TEXT or BLOB bytes; NULL reads as empty.
  std::string text(int column) const;

 private:
  sqlite3_stmt* statement_;
};

using RowHandler = std::function<Status(const Row&)>;

class Connection {
 public:
  // Opens the file with a busy time-out of 5000 ms and the DELETE journal mode.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements without parameters.
  Status execScript(const char* sql);
  // Runs one statement to its end.
  Status exec(std::string_view sql, std::initializer_list<Param> params = {});
  // Runs one statement and hands every row to `onRow`; an error of the
  // handler stops the query and is returned.
  Status query(std::string_view sql, std::initializer_list<Param> params, const RowHandler& onRow);
  Status close();

  // Writers of one process take `lock` one at a time (see Pool).
  void shareWriteLock(std::mutex* lock) { writeLock_ = lock; }
  // Holds the shared write lock, when there is one, until released.
  std::unique_lock<std::mutex> queueWriter() const {
    return writeLock_ != nullptr ? std::unique_lock(*writeLock_) : std::unique_lock<std::mutex>();
  }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error lastError() const;
  sqlite3* db_;
  std::mutex* writeLock_ = nullptr;
};

// Runs `body` in one write transaction (BEGIN IMMEDIATE, so that the write
// lock is waited for up front instead of failing an upgrade half way); any
// failure rolls everything back.
Status inTransaction(Connection& connection, const std::function<Status()>& body);

// Connections to one file, opened on demand up to a limit and handed to one
// caller at a time. Their writes queue on one lock: a connection that reads
// while another commits would otherwise fail at once with "database is
// locked" (the engine refuses that upgrade rather than wait), however long
// the busy time-out.
class Pool {
 public:
  Pool(std::filesystem::path path, std::size_t maxOpen);
  ~Pool();

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> connection) : pool_(&pool), connection_(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Waits while every allowed connection is in use.
  Result<Lease> acquire();
  // Hands an already open connection to the pool.
  void adopt(std::unique_ptr<Connection> connection);
  // Closes every idle connection; the first close error is returned.
  Status close();

 private:
  void giveBack(std::unique_ptr<Connection> connection);

  const std::filesystem::path path_;
  const std::size_t maxOpen_;
  std::mutex mu_;
  std::mutex writeMu_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
  bool closed_ = false;
};

}  // namespace orvane::localstore::sqlite

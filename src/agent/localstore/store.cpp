#include "agent/localstore/store.h"

#include "agent/localstore/credential_key.h"
#include "agent/localstore/schema.h"
#include "platform/files.h"

namespace orvane::localstore {
namespace {

// Concurrent callers each get a connection of their own; the engine
// serialises the writers.
constexpr std::size_t kMaxConnections = 4;

}  // namespace

Store::Store(std::filesystem::path path, std::unique_ptr<sqlite::Pool> pool)
    : path_(std::move(path)), pool_(std::move(pool)) {}

Store::~Store() { (void)close(); }

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& path) {
  if (path.empty()) return fail("sqlite path is required");
  if (path.has_parent_path()) {
    if (auto status = platform::ensureDir(path.parent_path(), 0700); !status) return fail(status.error());
  }
  // Owner-only before the engine opens it, so it is never readable by
  // others, and the journal files the engine creates beside it take over
  // its mode.
  if (auto status = platform::ensurePrivateFile(path); !status) return fail(status.error());
  auto connection = sqlite::Connection::open(path);
  if (!connection) return fail(connection.error());
  Status status = migrate(**connection);
  if (status) status = migrateRoutes(**connection);
  if (status) status = platform::changeMode(path, 0600);
  if (!status) return fail(status.error());  // the connection closes with its owner
  auto pool = std::make_unique<sqlite::Pool>(path, kMaxConnections);
  pool->adopt(std::move(*connection));
  return std::unique_ptr<Store>(new Store(path, std::move(pool)));
}

Status Store::close() { return pool_->close(); }

Result<sqlite::Pool::Lease> Store::connection() { return pool_->acquire(); }

std::filesystem::path Store::keyPath() const { return routeKeyPath(path_); }

Result<std::optional<std::string>> Store::getRaw(std::string_view key) {
  auto db = connection();
  if (!db) return fail(db.error());
  std::optional<std::string> value;
  auto status = (*db)->query("SELECT value FROM daemon_kv WHERE key = ?", {key}, [&](const sqlite::Row& row) -> Status {
    value = row.text(0);
    return {};
  });
  if (!status) return fail(status.error());
  return value;
}

Result<bool> Store::get(std::string_view key, const std::function<Status(const json::Value&)>& decode) {
  auto raw = getRaw(key);
  if (!raw) return fail(raw.error());
  if (!*raw) return false;
  auto value = json::parse(**raw);
  if (!value) return fail(value.error());
  if (auto status = decode(*value); !status) return fail(status.error());
  return true;
}

Status Store::put(std::string_view key, const json::Value& value) {
  auto text = json::marshalChecked(value);
  if (!text) return fail(text.error());
  return putRaw(key, *text);
}

Status Store::putRaw(std::string_view key, std::string_view jsonText) {
  auto db = connection();
  if (!db) return fail(db.error());
  return (*db)->exec(
      "INSERT INTO daemon_kv (key, value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP",
      {key, sqlite::Blob{jsonText}});
}

Status Store::deleteKey(std::string_view key) {
  auto db = connection();
  if (!db) return fail(db.error());
  return (*db)->exec("DELETE FROM daemon_kv WHERE key = ?", {key});
}

namespace {

Status upsertSessionRow(sqlite::Connection& db, const SessionRow& row) {
  if (row.sessionID.empty() || row.agentID.empty() || row.status.empty() || row.payload.empty()) {
    return fail("invalid session row");
  }
  const sqlite::Param processID = row.processID > 0 ? sqlite::Param(row.processID) : sqlite::Param(nullptr);
  const sqlite::Param nativeID =
      row.nativeSessionID.empty() ? sqlite::Param(nullptr) : sqlite::Param(std::string_view(row.nativeSessionID));
  return db.exec(
      "INSERT INTO sessions (session_id, agent_id, status, working_directory, process_id, native_session_id, "
      "payload, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
      "ON CONFLICT(session_id) DO UPDATE SET agent_id = excluded.agent_id, status = excluded.status, "
      "working_directory = excluded.working_directory, process_id = excluded.process_id, "
      "native_session_id = excluded.native_session_id, payload = excluded.payload, "
      "updated_at = CURRENT_TIMESTAMP",
      {row.sessionID, row.agentID, row.status, row.workingDirectory, processID, nativeID, sqlite::Blob{row.payload}});
}

}  // namespace

Status Store::upsertSession(const SessionRow& row) {
  auto db = connection();
  if (!db) return fail(db.error());
  return upsertSessionRow(**db, row);
}

Status Store::upsertSessions(std::span<const SessionRow> rows) {
  if (rows.empty()) return {};
  auto db = connection();
  if (!db) return fail(db.error());
  return sqlite::inTransaction(**db, [&]() -> Status {
    for (const SessionRow& row : rows) {
      if (auto stored = upsertSessionRow(**db, row); !stored) return stored;
    }
    return {};
  });
}

Result<std::vector<SessionRow>> Store::listSessions() {
  auto db = connection();
  if (!db) return fail(db.error());
  std::vector<SessionRow> rows;
  auto status = (*db)->query(
      "SELECT session_id, agent_id, status, working_directory, process_id, native_session_id, payload "
      "FROM sessions ORDER BY updated_at, session_id",
      {}, [&](const sqlite::Row& row) -> Status {
        rows.push_back(
            SessionRow{row.text(0), row.text(1), row.text(2), row.text(3), row.integer(4), row.text(5), row.text(6)});
        return {};
      });
  if (!status) return fail(status.error());
  return rows;
}

Result<std::string> Store::sealSecret(std::string_view text, std::string_view additionalData) const {
  return localstore::sealSecret(keyPath(), text, additionalData);
}

Result<std::string> Store::openSecret(std::string_view sealed, std::string_view additionalData) const {
  return localstore::openSecret(keyPath(), sealed, additionalData);
}

}  // namespace orvane::localstore

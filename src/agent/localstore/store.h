#pragma once
// The daemon's durable state: one SQLite file (state.db) with a key-value
// table of JSON values, the agent snapshot and API reachability tables, the
// terminal session rows and the route tables.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/localstore/sqlite.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::localstore {

struct SessionRow {
  std::string sessionID;
  std::string agentID;
  std::string status;
  std::string workingDirectory;
  std::int64_t processID = 0;
  std::string nativeSessionID;
  // The JSON of the whole session record.
  std::string payload;
};

// What RoutePlans gives back: the plans of one account (ordered by agent id,
// then model type, candidates in position order with their keys in the clear)
// and the model type applied per agent.
struct RouteSet {
  std::vector<json::Value> plans;
  std::map<std::string, std::string> active;
};

class Store {
 public:
  // Opens (creating when needed) the database file, upgrades its schema and
  // cleans the route tables.
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Status close();
  const std::filesystem::path& path() const { return path_; }

  // --- daemon_kv ---
  // The stored JSON text of `key`; nullopt when the key is absent.
  Result<std::optional<std::string>> getRaw(std::string_view key);
  // Decodes the stored value of `key` with `decode`; false (and no error) when
  // the key is absent. A value that is not JSON or that `decode` refuses fails.
  Result<bool> get(std::string_view key, const std::function<Status(const json::Value&)>& decode);
  // Stores the JSON encoding of `value` (json::marshal); a value that does not
  // encode (NaN, infinities) writes nothing.
  Status put(std::string_view key, const json::Value& value);
  // Stores `jsonText` as it is.
  Status putRaw(std::string_view key, std::string_view jsonText);
  // Removes `key`; an absent key is no error.
  Status deleteKey(std::string_view key);

  // --- structured state ---
  Status putAgentSnapshots(std::string_view jsonText);
  // Always found when no error occurs.
  Result<std::optional<std::string>> getAgentSnapshots();
  Status putAPIReachability(std::string_view jsonText);
  // nullopt when both reachability tables are empty.
  Result<std::optional<std::string>> getAPIReachability();

  // --- sessions ---
  Status upsertSession(const SessionRow& row);
  // Every row in one transaction: all are stored or none, with one commit
  // (one disk flush) however many rows there are.
  Status upsertSessions(std::span<const SessionRow> rows);
  Result<std::vector<SessionRow>> listSessions();

  // --- routes ---
  // Replaces every route row of `accountID` in one transaction; candidate
  // "apiKey" values are sealed with the route credential key.
  Status replaceRoutes(std::string_view accountID, const std::vector<json::Value>& plans,
                       const std::map<std::string, std::string>& active);
  Result<RouteSet> routePlans(std::string_view accountID);
  // Removes the agent's routing and reachability data and marks it reset.
  Status resetAgentAPI(std::string_view agentID);

  // --- other secrets at rest, sealed with the same route credential key ---
  // Standard base64 of nonce || ciphertext || tag.
  Result<std::string> sealSecret(std::string_view text, std::string_view additionalData) const;
  Result<std::string> openSecret(std::string_view sealed, std::string_view additionalData) const;

 private:
  Store(std::filesystem::path path, std::unique_ptr<sqlite::Pool> pool);
  Result<sqlite::Pool::Lease> connection();
  std::filesystem::path keyPath() const;

  const std::filesystem::path path_;
  std::unique_ptr<sqlite::Pool> pool_;
};

}  // namespace orvane::localstore

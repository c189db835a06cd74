#include "agent/localstore/schema.h"

#include <cstdint>
#include <string>

namespace orvane::localstore {
namespace {

// Column order is creation order; it matters to anything that inserts
// without a column list.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS daemon_kv (
  key TEXT PRIMARY KEY NOT NULL,
  value BLOB NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS agent_snapshots (
  agent_id TEXT PRIMARY KEY NOT NULL,
  status TEXT NOT NULL,
  version TEXT,
  install_path TEXT,
  detail TEXT,
  checked_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS environment_snapshots (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  payload BLOB NOT NULL,
  checked_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS api_reachability (
  agent_id TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  status TEXT NOT NULL,
  latency_ms INTEGER,
  error_type TEXT,
  checked_at TEXT NOT NULL,
  host TEXT,
  http_status INTEGER,
  next_check_at TEXT,
  from_cache INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (agent_id, provider_id)
);
CREATE TABLE IF NOT EXISTS api_reachability_agents (
  agent_id TEXT PRIMARY KEY NOT NULL,
  status TEXT NOT NULL,
  configured INTEGER NOT NULL DEFAULT 0,
  checked_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  session_id TEXT PRIMARY KEY NOT NULL,
  agent_id TEXT NOT NULL,
  status TEXT NOT NULL,
  working_directory TEXT,
  process_id INTEGER,
  native_session_id TEXT,
  payload BLOB NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS daemon_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  payload BLOB NOT NULL,
  created_at TEXT NOT NULL
);
)sql";

constexpr const char* kRouteSchema = R"sql(
CREATE TABLE IF NOT EXISTS route_profiles (
  account_id TEXT NOT NULL,
  agent_id TEXT NOT NULL,
  model_type TEXT NOT NULL,
  payload BLOB NOT NULL,
  PRIMARY KEY (account_id, agent_id, model_type)
);
CREATE TABLE IF NOT EXISTS route_candidates (
  account_id TEXT NOT NULL,
  agent_id TEXT NOT NULL,
  model_type TEXT NOT NULL,
  candidate_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  payload BLOB NOT NULL,
  PRIMARY KEY (account_id, agent_id, model_type, candidate_id)
);
CREATE TABLE IF NOT EXISTS route_active (
  account_id TEXT NOT NULL,
  agent_id TEXT NOT NULL,
  model_type TEXT NOT NULL,
  PRIMARY KEY (account_id, agent_id)
);
)sql";

struct LateColumn {
  const char* name;
  const char* type;
};
constexpr LateColumn kLateReachabilityColumns[] = {
    {"host", "TEXT"},
    {"http_status", "INTEGER"},
    {"next_check_at", "TEXT"},
    {"from_cache", "INTEGER NOT NULL DEFAULT 0"},
};

// A missing "connectionMode" counts as not "direct".
constexpr const char* kCleanUp[] = {
    // Custom candidates of routed plans.
    "DELETE FROM route_candidates WHERE json_extract(payload, '$.source') = 'custom' "
    "AND EXISTS (SELECT 1 FROM route_profiles p WHERE p.account_id = route_candidates.account_id "
    "AND p.agent_id = route_candidates.agent_id AND p.model_type = route_candidates.model_type "
    "AND COALESCE(json_extract(p.payload, '$.connectionMode'), '') <> 'direct')",
    // Routed manual plans left without candidates.
    "DELETE FROM route_profiles WHERE COALESCE(json_extract(payload, '$.connectionMode'), '') "
    "<> 'direct' AND json_extract(payload, '$.selectionMode') = 'manual' "
    "AND NOT EXISTS (SELECT 1 FROM route_candidates c WHERE c.account_id = route_profiles.account_id "
    "AND c.agent_id = route_profiles.agent_id AND c.model_type = route_profiles.model_type)",
    // Applied model types whose plan is gone.
    "DELETE FROM route_active WHERE NOT EXISTS (SELECT 1 FROM route_profiles p "
    "WHERE p.account_id = route_active.account_id AND p.agent_id = route_active.agent_id "
    "AND p.model_type = route_active.model_type)",
};

}  // namespace

Status migrate(sqlite::Connection& db) {
  if (auto status = db.execScript(kSchema); !status) return status;
  for (const LateColumn& column : kLateReachabilityColumns) {
    std::int64_t count = 0;
    auto status = db.query("SELECT COUNT(*) FROM pragma_table_info('api_reachability') WHERE name = ?",
                           {std::string_view(column.name)}, [&](const sqlite::Row& row) -> Status {
                             count = row.integer(0);
                             return {};
                           });
    if (!status) return status;
    if (count != 0) continue;
    const std::string alter = std::string("ALTER TABLE api_reachability ADD COLUMN ") + column.name + " " + column.type;
    if (status = db.exec(alter); !status) return status;
  }
  return {};
}

Status migrateRoutes(sqlite::Connection& db) {
  if (auto status = db.execScript(kRouteSchema); !status) return status;
  return sqlite::inTransaction(db, [&]() -> Status {
    for (const char* statement : kCleanUp) {
      if (auto status = db.exec(statement); !status) return status;
    }
    return {};
  });
}

}  // namespace orvane::localstore

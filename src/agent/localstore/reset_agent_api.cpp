// Resetting an agent's API configuration: its route and reachability rows go,
// the cached configuration values forget it, and it is marked reset.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/localstore/json_shape.h"
#include "agent/localstore/routing_state.h"
#include "agent/localstore/store.h"

namespace orvane::localstore {
namespace {

// Drops the agent's elements of "items"; true when one was dropped.
Result<bool> dropItems(json::Value& items, std::string_view agentID) {
  if (auto status = expectArrayOrNull(items); !status) return fail(status.error());
  if (items.is_null()) return false;
  json::Value kept = json::Value::array();
  for (const json::Value& element : items) {
    if (auto status = expectObjectOrNull(element); !status) return fail(status.error());
    const json::Value* owner = element.is_object() ? json::member(element, "agentId") : nullptr;
    if (owner != nullptr && !owner->is_null() && !owner->is_string()) return fail(json::typeError(*owner, "string"));
    if (owner != nullptr && owner->is_string() && owner->get<std::string>() == agentID) continue;
    kept.push_back(element);
  }
  if (kept.size() == items.size()) return false;
  items = std::move(kept);
  return true;
}

// The value without the agent's entries, or nullopt when it holds none.
Result<std::optional<std::string>> withoutAgent(const std::string& key, const std::string& text,
                                                const std::string& agentID) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  json::Value& object = *parsed;
  if (auto status = expectObjectOrNull(object); !status) return fail(status.error());
  if (object.is_null()) return std::nullopt;
  bool removed = false;
  if (key == "api_reachability") removed |= object.erase(agentID) > 0;
  if (const auto items = object.find("items"); items != object.end()) {
    auto dropped = dropItems(*items, agentID);
    if (!dropped) return fail(dropped.error());
    removed |= *dropped;
  }
  for (const char* name : {"pending", "pendingResults"}) {
    const auto member = object.find(name);
    if (member == object.end()) continue;
    if (auto status = expectObjectOrNull(*member); !status) return fail(status.error());
    if (member->is_object()) removed |= member->erase(agentID) > 0;
  }
  if (!removed) return std::nullopt;
  // Written back with its members in sorted key order.
  std::map<std::string, json::Value> sorted;
  for (auto& [name, value] : object.items()) sorted.emplace(name, std::move(value));
  json::Value out = json::Value::object();
  for (auto& [name, value] : sorted) out[name] = std::move(value);
  return json::marshal(out);
}

}  // namespace

Status Store::resetAgentAPI(std::string_view agentID) {
  if (agentID.empty()) return fail("agent is required");
  const std::string agent(agentID);
  auto db = connection();
  if (!db) return fail(db.error());
  sqlite::Connection& conn = **db;
  return sqlite::inTransaction(conn, [&]() -> Status {
    for (const char* sql :
         {"DELETE FROM route_candidates WHERE agent_id = ?", "DELETE FROM route_profiles WHERE agent_id = ?",
          "DELETE FROM route_active WHERE agent_id = ?", "DELETE FROM api_reachability WHERE agent_id = ?",
          "DELETE FROM api_reachability_agents WHERE agent_id = ?"}) {
      if (auto status = conn.exec(sql, {agentID}); !status) return status;
    }
    if (auto status = conn.exec("DELETE FROM daemon_kv WHERE key = ?", {"agent-api-route:" + agent}); !status) {
      return status;
    }
    auto status = conn.exec(
        "INSERT INTO daemon_kv (key, value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP",
        {apiResetKey(agent), sqlite::Blob{"true"}});
    if (!status) return status;
    std::vector<std::pair<std::string, std::string>> rows;
    status = conn.query("SELECT key, value FROM daemon_kv WHERE key LIKE ? OR key = ?",
                        {"agent-api-config-cache:%", "api_reachability"}, [&](const sqlite::Row& row) -> Status {
                          rows.emplace_back(row.text(0), row.text(1));
                          return {};
                        });
    if (!status) return status;
    for (const auto& [key, value] : rows) {
      auto cleaned = withoutAgent(key, value, agent);
      if (!cleaned) return fail(cleaned.error());
      if (!*cleaned) continue;
      status = conn.exec("UPDATE daemon_kv SET value = ?, updated_at = CURRENT_TIMESTAMP WHERE key = ?",
                         {sqlite::Blob{**cleaned}, key});
      if (!status) return status;
    }
    return {};
  });
}

}  // namespace orvane::localstore

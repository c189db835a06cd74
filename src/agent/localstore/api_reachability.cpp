// API reachability: one summary row per agent and one row per agent and API
// provider.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/localstore/json_shape.h"
#include "agent/localstore/store.h"
#include "common/json_fields.h"
#include "common/time_format.h"

namespace orvane::localstore {
namespace {

struct AgentInput {
  std::string id, status, checkedAt;
  bool configured = false;
  // Provider values are read member by member later; a null one reads as {}.
  std::vector<std::pair<std::string, json::Value>> providers;
};

constexpr auto kAgentInputRecord = json::record<AgentInput>(
    "object",
    json::field("status", &AgentInput::status),
    json::field("configured", &AgentInput::configured),
    json::field("checkedAt", &AgentInput::checkedAt),
    json::field("providerResults", &AgentInput::providers, json::undecoded("object"), {.goType = "object"}));

bool isKnownStatus(const std::string& status) {
  static const char* const known[] = {"reachable",   "unconfigured",        "checking",     "timeout",
                                      "auth-failed", "network-unreachable", "server-error", "unknown"};
  for (const char* candidate : known) {
    if (status == candidate) return true;
  }
  return false;
}

// The agents by identifier, in the order given.
Result<std::vector<AgentInput>> decodeInput(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (auto status = expectObjectOrNull(*value); !status) return fail(status.error());
  std::vector<AgentInput> agents;
  if (value->is_null()) return agents;
  for (const auto& [id, entry] : value->items()) {
    auto agent = json::read(kAgentInputRecord, entry);
    if (!agent) return fail(agent.error());
    agent->id = id;
    agents.push_back(std::move(*agent));
  }
  return agents;
}

const json::Value* exactMember(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string nonEmptyText(const json::Value& object, const char* key) {
  const json::Value* value = exactMember(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

sqlite::Param textOrNull(const std::string& text) {
  return text.empty() ? sqlite::Param(nullptr) : sqlite::Param(std::string_view(text));
}

// A whole number that survives the round trip through a signed 64-bit
// integer; anything else is NULL.
sqlite::Param nullableInt(const json::Value& object, const char* key) {
  const json::Value* value = exactMember(object, key);
  if (value == nullptr || !value->is_number()) return nullptr;
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63) return nullptr;
  return static_cast<std::int64_t>(number);
}

struct ProviderOutput {
  std::string status, checkedAt, host, errorType, nextCheckAt;
  std::int64_t latencyMs = 0, httpStatus = 0;
  bool fromCache = false;
};

struct AgentOutput {
  std::string status, checkedAt;
  bool configured = false;
  std::map<std::string, ProviderOutput> providers;
};

using json::field;
using json::omitEmpty;

constexpr auto kProviderOutputRecord = json::record<ProviderOutput>(
    "localstore.providerReachability",
    field("status", &ProviderOutput::status),
    field("checkedAt", &ProviderOutput::checkedAt),
    field("host", &ProviderOutput::host, omitEmpty),
    field("latencyMs", &ProviderOutput::latencyMs, omitEmpty),
    field("httpStatus", &ProviderOutput::httpStatus, omitEmpty),
    field("errorType", &ProviderOutput::errorType, omitEmpty),
    field("nextCheckAt", &ProviderOutput::nextCheckAt, omitEmpty),
    field("fromCache", &ProviderOutput::fromCache, omitEmpty));

constexpr auto kAgentOutputRecord = json::record<AgentOutput>(
    "localstore.agentReachability",
    field("status", &AgentOutput::status),
    field("configured", &AgentOutput::configured),
    field("checkedAt", &AgentOutput::checkedAt, omitEmpty),
    field("providerResults", &AgentOutput::providers, kProviderOutputRecord, omitEmpty));

}  // namespace

Status Store::putAPIReachability(std::string_view jsonText) {
  auto agents = decodeInput(jsonText);
  if (!agents) return fail(agents.error());
  auto db = connection();
  if (!db) return fail(db.error());
  sqlite::Connection& conn = **db;
  return sqlite::inTransaction(conn, [&]() -> Status {
    if (auto status = conn.exec("DELETE FROM api_reachability"); !status) return status;
    if (auto status = conn.exec("DELETE FROM api_reachability_agents"); !status) return status;
    for (const AgentInput& agent : *agents) {
      if (agent.id.empty() || agent.id == "key" || agent.id == "value" || !isKnownStatus(agent.status)) continue;
      const std::string checkTime =
          agent.checkedAt.empty() ? timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now()) : agent.checkedAt;
      auto status = conn.exec(
          "INSERT INTO api_reachability_agents (agent_id, status, configured, checked_at) VALUES (?, ?, ?, ?) "
          "ON CONFLICT(agent_id) DO UPDATE SET status = excluded.status, configured = excluded.configured, "
          "checked_at = excluded.checked_at",
          {agent.id, agent.status, std::int64_t{agent.configured ? 1 : 0}, checkTime});
      if (!status) return status;
      for (const auto& [providerID, provider] : agent.providers) {
        const std::string providerStatus = nonEmptyText(provider, "status");
        if (providerStatus.empty()) continue;
        const std::string checkedAt = nonEmptyText(provider, "checkedAt");
        const json::Value* fromCache = exactMember(provider, "fromCache");
        const bool cached = fromCache != nullptr && fromCache->is_boolean() && fromCache->get<bool>();
        status = conn.exec(
            "INSERT INTO api_reachability (agent_id, provider_id, status, latency_ms, error_type, checked_at, host, "
            "http_status, next_check_at, from_cache) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(agent_id, provider_id) DO UPDATE SET status = excluded.status, "
            "latency_ms = excluded.latency_ms, error_type = excluded.error_type, checked_at = excluded.checked_at, "
            "host = excluded.host, http_status = excluded.http_status, next_check_at = excluded.next_check_at, "
            "from_cache = excluded.from_cache",
            {agent.id, providerID, providerStatus, nullableInt(provider, "latencyMs"),
             textOrNull(nonEmptyText(provider, "errorType")), checkedAt.empty() ? checkTime : checkedAt,
             textOrNull(nonEmptyText(provider, "host")), nullableInt(provider, "httpStatus"),
             textOrNull(nonEmptyText(provider, "nextCheckAt")), std::int64_t{cached ? 1 : 0}});
        if (!status) return status;
      }
    }
    return {};
  });
}

Result<std::optional<std::string>> Store::getAPIReachability() {
  auto db = connection();
  if (!db) return fail(db.error());
  std::map<std::string, AgentOutput> agents;
  auto status =
      (*db)->query("SELECT agent_id, status, configured, checked_at FROM api_reachability_agents ORDER BY agent_id", {},
                   [&](const sqlite::Row& row) -> Status {
                     agents[row.text(0)] = AgentOutput{row.text(1), row.text(3), row.integer(2) != 0, {}};
                     return {};
                   });
  if (!status) return fail(status.error());
  status = (*db)->query(
      "SELECT agent_id, provider_id, status, latency_ms, error_type, checked_at, host, http_status, next_check_at, "
      "from_cache FROM api_reachability ORDER BY agent_id, provider_id",
      {}, [&](const sqlite::Row& row) -> Status {
        AgentOutput& agent = agents[row.text(0)];  // an agent without summary row starts empty
        ProviderOutput provider{row.text(2), row.text(5),    row.text(6),    row.text(4),
                                row.text(8), row.integer(3), row.integer(7), row.integer(9) != 0};
        if (agent.checkedAt.empty() || provider.checkedAt > agent.checkedAt) agent.checkedAt = provider.checkedAt;
        agent.providers[row.text(1)] = std::move(provider);
        return {};
      });
  if (!status) return fail(status.error());
  if (agents.empty()) return std::optional<std::string>();
  json::Value out = json::Value::object();
  for (const auto& [id, agent] : agents) out[id] = json::write(kAgentOutputRecord, agent);
  return json::marshal(out);
}

}  // namespace orvane::localstore

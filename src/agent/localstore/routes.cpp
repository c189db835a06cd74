// Route plans and candidates per account, with candidate API keys sealed by
// the route credential key.

#include <string>

#include "agent/localstore/credential_key.h"
#include "agent/localstore/json_shape.h"
#include "agent/localstore/store.h"

namespace orvane::localstore {
namespace {

// Binds a sealed key to its account, agent, model type and candidate.
std::string additionalData(std::string_view account, std::string_view agent, std::string_view modelType,
                           std::string_view candidateID) {
  std::string data;
  data.append(account).push_back('\0');
  data.append(agent).push_back('\0');
  data.append(modelType).push_back('\0');
  data.append(candidateID);
  return data;
}

// The stored form of a candidate: no key in the clear, "hasKey" and the
// sealed "secretRef" instead.
Result<std::string> candidatePayload(const RouteCipher& cipher, json::Value candidate, const std::string& aad) {
  auto apiKey = textMember(candidate, "apiKey");
  if (!apiKey) return fail(apiKey.error());
  eraseMember(candidate, "apiKey");
  eraseMember(candidate, "secretRef");
  candidate["hasKey"] = !apiKey->empty();
  if (!apiKey->empty()) {
    auto sealed = cipher.seal(*apiKey, aad);
    if (!sealed) return fail(sealed.error());
    candidate["secretRef"] = std::move(*sealed);
  }
  return json::marshalChecked(candidate);
}

Result<json::Value> decodeObject(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (auto status = expectObjectOrNull(*value); !status) return fail(status.error());
  return value->is_null() ? json::Value::object() : std::move(*value);
}

}  // namespace

Status Store::replaceRoutes(std::string_view accountID, const std::vector<json::Value>& plans,
                            const std::map<std::string, std::string>& active) {
  if (accountID.empty()) return fail("route account is required");
  auto cipher = RouteCipher::load(keyPath());
  if (!cipher) return fail(cipher.error());
  auto db = connection();
  if (!db) return fail(db.error());
  sqlite::Connection& conn = **db;
  return sqlite::inTransaction(conn, [&]() -> Status {
    for (const char* sql :
         {"DELETE FROM route_candidates WHERE account_id = ?", "DELETE FROM route_profiles WHERE account_id = ?",
          "DELETE FROM route_active WHERE account_id = ?"}) {
      if (auto status = conn.exec(sql, {accountID}); !status) return status;
    }
    for (const json::Value& plan : plans) {
      if (!plan.is_object()) return fail(json::typeError(plan, "object"));
      auto agentID = textMember(plan, "agentId");
      if (!agentID) return fail(agentID.error());
      auto modelType = textMember(plan, "modelType");
      if (!modelType) return fail(modelType.error());
      const json::Value* candidates = json::member(plan, "candidates");
      if (candidates != nullptr) {
        if (auto status = expectArrayOrNull(*candidates); !status) return status;
      }
      json::Value profile = plan;
      profile["candidates"] = nullptr;
      eraseMember(profile, "candidates", /*keepExact=*/true);
      auto payload = json::marshalChecked(profile);
      if (!payload) return fail(payload.error());
      auto status =
          conn.exec("INSERT INTO route_profiles (account_id, agent_id, model_type, payload) VALUES (?, ?, ?, ?)",
                    {accountID, *agentID, *modelType, sqlite::Blob{*payload}});
      if (!status) return status;
      if (candidates == nullptr || !candidates->is_array()) continue;
      for (std::size_t position = 0; position < candidates->size(); ++position) {
        const json::Value& candidate = (*candidates)[position];
        if (!candidate.is_object()) return fail(json::typeError(candidate, "object"));
        auto candidateID = textMember(candidate, "id");
        if (!candidateID) return fail(candidateID.error());
        auto stored =
            candidatePayload(*cipher, candidate, additionalData(accountID, *agentID, *modelType, *candidateID));
        if (!stored) return fail(stored.error());
        status = conn.exec(
            "INSERT INTO route_candidates (account_id, agent_id, model_type, candidate_id, position, payload) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {accountID, *agentID, *modelType, *candidateID, static_cast<std::int64_t>(position),
             sqlite::Blob{*stored}});
        if (!status) return status;
      }
    }
    for (const auto& [agentID, modelType] : active) {
      auto status = conn.exec("INSERT INTO route_active (account_id, agent_id, model_type) VALUES (?, ?, ?)",
                              {accountID, agentID, modelType});
      if (!status) return status;
    }
    return {};
  });
}

Result<RouteSet> Store::routePlans(std::string_view accountID) {
  auto db = connection();
  if (!db) return fail(db.error());
  sqlite::Connection& conn = **db;
  RouteSet routes;
  auto status = conn.query("SELECT payload FROM route_profiles WHERE account_id = ? ORDER BY agent_id, model_type",
                           {accountID}, [&](const sqlite::Row& row) -> Status {
                             auto plan = decodeObject(row.text(0));
                             if (!plan) return fail(plan.error());
                             (*plan)["candidates"] = json::Value::array();
                             eraseMember(*plan, "candidates", /*keepExact=*/true);
                             routes.plans.push_back(std::move(*plan));
                             return {};
                           });
  if (!status) return fail(status.error());
  // Without a plan no key is needed, and the key file is left alone.
  if (!routes.plans.empty()) {
    auto cipher = RouteCipher::load(keyPath());
    if (!cipher) return fail(cipher.error());
    for (json::Value& plan : routes.plans) {
      auto agentID = textMember(plan, "agentId");
      if (!agentID) return fail(agentID.error());
      auto modelType = textMember(plan, "modelType");
      if (!modelType) return fail(modelType.error());
      json::Value& list = plan["candidates"];
      status = conn.query(
          "SELECT payload FROM route_candidates WHERE account_id = ? AND agent_id = ? AND model_type = ? "
          "ORDER BY position",
          {accountID, *agentID, *modelType}, [&](const sqlite::Row& row) -> Status {
            auto candidate = decodeObject(row.text(0));
            if (!candidate) return fail(candidate.error());
            auto secretRef = textMember(*candidate, "secretRef");
            if (!secretRef) return fail(secretRef.error());
            eraseMember(*candidate, "secretRef");
            if (!secretRef->empty()) {
              auto candidateID = textMember(*candidate, "id");
              if (!candidateID) return fail(candidateID.error());
              auto apiKey = cipher->open(*secretRef, additionalData(accountID, *agentID, *modelType, *candidateID));
              if (!apiKey) return fail(apiKey.error());
              eraseMember(*candidate, "apiKey");
              (*candidate)["apiKey"] = std::move(*apiKey);
            }
            list.push_back(std::move(*candidate));
            return {};
          });
      if (!status) return fail(status.error());
    }
  }
  status = conn.query("SELECT agent_id, model_type FROM route_active WHERE account_id = ?", {accountID},
                      [&](const sqlite::Row& row) -> Status {
                        routes.active[row.text(0)] = row.text(1);
                        return {};
                      });
  if (!status) return fail(status.error());
  return routes;
}

}  // namespace orvane::localstore

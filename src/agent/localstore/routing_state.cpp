#include "agent/localstore/routing_state.h"

#include <map>

#include "agent/localstore/credential_key.h"
#include "agent/localstore/json_shape.h"
#include "agent/localstore/store.h"

namespace orvane::localstore {
namespace {

// Binds a sealed group key to its account, platform address and group, apart
// from the candidate keys' four-part binding.
std::string groupBinding(std::string_view accountId, std::string_view apiUrl, std::string_view groupId) {
  std::string data = "catalog-group";
  data.push_back('\0');
  data.append(accountId).push_back('\0');
  data.append(apiAddressKeyPart(apiUrl)).push_back('\0');
  data.append(groupId);
  return data;
}

// A text member found as the decoder finds it (any letter case); anything
// else reads as empty.
std::string textOf(const json::Value& object, std::string_view key) {
  const json::Value* member = json::member(object, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// Applies `change` to every group object of the snapshot.
template <typename Change>
Status forEachGroup(json::Value& snapshot, Change change) {
  const auto groups = snapshot.find("groups");
  if (groups == snapshot.end() || !groups->is_array()) return {};
  for (json::Value& group : *groups) {
    if (!group.is_object()) continue;
    if (auto status = change(group); !status) return status;
  }
  return {};
}

}  // namespace

std::string_view apiAddressKeyPart(std::string_view apiUrl) {
  while (apiUrl.ends_with('/')) apiUrl.remove_suffix(1);
  return apiUrl;
}

std::string catalogCacheKey(std::string_view apiUrl, std::string_view accountId) {
  return "api-subscription-catalog-cache-v2:" + std::string(apiAddressKeyPart(apiUrl)) + ":" + std::string(accountId);
}

std::string modelTypesKey(std::string_view apiUrl) {
  return "routing-model-types:" + std::string(apiAddressKeyPart(apiUrl));
}

std::string apiResetKey(std::string_view agentId) { return "agent-api-reset:" + std::string(agentId); }

Status putCatalogSnapshot(Store& store, std::string_view apiUrl, std::string_view accountId,
                          const json::Value& snapshot) {
  if (!snapshot.is_object()) return fail(json::typeError(snapshot, "map[string]json.RawMessage"));
  auto cipher = RouteCipher::load(routeKeyPath(store.path()));
  if (!cipher) return fail(cipher.error());
  // Members in key order, each value as it came.
  std::map<std::string, json::Value> members;
  for (const auto& [name, value] : snapshot.items()) members.emplace(name, value);
  json::Value stored = json::Value::object();
  for (const auto& [name, value] : members) stored[name] = value;
  auto sealed = forEachGroup(stored, [&](json::Value& group) -> Status {
    const bool hasKey = json::member(group, "key") != nullptr;
    const std::string key = textOf(group, "key");
    eraseMember(group, "secretRef");
    if (key.empty()) {
      // A group still waiting for its key keeps its empty "key" member.
      eraseMember(group, "key", true);
      if (hasKey) group["key"] = "";
      return {};
    }
    // No spelling of the key survives in the clear.
    eraseMember(group, "key");
    auto secret = cipher->seal(key, groupBinding(accountId, apiUrl, textOf(group, "id")));
    if (!secret) return fail(secret.error());
    group["secretRef"] = std::move(*secret);
    return {};
  });
  if (!sealed) return sealed;
  return store.put(catalogCacheKey(apiUrl, accountId), stored);
}

Result<std::optional<json::Value>> catalogSnapshot(Store& store, std::string_view apiUrl,
                                                   std::string_view accountId) {
  std::optional<json::Value> snapshot;
  auto found = store.get(catalogCacheKey(apiUrl, accountId), [&](const json::Value& value) -> Status {
    snapshot = value;
    return {};
  });
  if (!found) return fail(found.error());
  if (!snapshot || !snapshot->is_object()) return snapshot;
  std::optional<RouteCipher> cipher;
  auto opened = forEachGroup(*snapshot, [&](json::Value& group) -> Status {
    if (json::member(group, "secretRef") == nullptr) return {};
    const std::string sealed = textOf(group, "secretRef");
    eraseMember(group, "secretRef");
    eraseMember(group, "key");
    if (!cipher) {
      auto loaded = RouteCipher::load(routeKeyPath(store.path()));
      if (!loaded) return fail(loaded.error());
      cipher = std::move(*loaded);
    }
    auto key = cipher->open(sealed, groupBinding(accountId, apiUrl, textOf(group, "id")));
    group["key"] = key ? std::move(*key) : std::string();
    return {};
  });
  if (!opened) return fail(opened.error());
  return snapshot;
}

}  // namespace orvane::localstore

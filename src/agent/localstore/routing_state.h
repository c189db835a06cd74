#pragma once
// The key-value entries of the daemon's API routing, and the stored API
// subscription catalog, whose group keys are sealed at rest with the route
// credential key.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvane::localstore {

inline constexpr std::string_view kAccountAuthSessionKey = "account_auth_session";
// The platform API address of the last successful catalog refresh.
inline constexpr std::string_view kCatalogSourceKey = "api_catalog_source";

// The platform API address as the keys carry it: every trailing "/" removed.
std::string_view apiAddressKeyPart(std::string_view apiUrl);
// "api-subscription-catalog-cache-v2:<address>:<account>".
std::string catalogCacheKey(std::string_view apiUrl, std::string_view accountId);
// "routing-model-types:<address>": {"items": [model categories]}.
std::string modelTypesKey(std::string_view apiUrl);
// "agent-api-reset:<agent>": true once the agent's API configuration was reset.
std::string apiResetKey(std::string_view agentId);

class Store;

// Stores the account's catalog snapshot (an object) under catalogCacheKey:
// compact, its members in key order, and every group's non-empty "key"
// replaced by "secretRef", sealed with the account, the address and the
// group's id bound to it. A value that is not an object is refused.
Status putCatalogSnapshot(Store& store, std::string_view apiUrl, std::string_view accountId,
                          const json::Value& snapshot);
// The stored snapshot with its group keys opened (a sealed key that does not
// open reads as empty, so the group waits for its key again); nullopt when
// none is stored.
Result<std::optional<json::Value>> catalogSnapshot(Store& store, std::string_view apiUrl,
                                                   std::string_view accountId);

}  // namespace orvane::localstore

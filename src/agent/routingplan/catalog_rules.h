#pragma once
// What makes an API subscription catalog usable: the current names of the
// categories the platform may still send under older names, and the checks
// a catalog passes before it is applied.

#include <string_view>

#include "agent/routingplan/routing_state.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::routingplan {

// "glm" → "zhipu", "gpt" → "openai", "claude" → "anthropic" (exact match);
// any other name as it is.
std::string_view currentCategoryName(std::string_view name);

// Renames the categories, the groups' types and the models' types in place;
// a category renamed from "gpt" is shown as "OpenAI".
void canonicalizeRoutingCatalog(RoutingCatalog& catalog);

// The catalog's checks, in order; `value` is what it was decoded from (a
// missing or null list counts as incomplete, an empty one does not).
Status validateRoutingCatalog(const json::Value& value, const RoutingCatalog& catalog);

}  // namespace orvane::routingplan

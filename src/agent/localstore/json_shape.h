#pragma once
// Shape checks and member removal for JSON decoded into generic values.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvane::localstore {

// A text member read as Go fills a string field: absent or null is empty,
// another kind is the decoder's type error.
Result<std::string> textMember(const json::Value& object, std::string_view key);

// An object, or null (which decodes to nothing); anything else is an error.
Status expectObjectOrNull(const json::Value& value);
Status expectArrayOrNull(const json::Value& value);

// Removes every member that json::member would find under `key` (the exact
// name and the names equal to it without regard to case), so that no variant
// of a secret's member survives; with keepExact the exact name stays.
void eraseMember(json::Value& object, std::string_view key, bool keepExact = false);

}  // namespace orvane::localstore

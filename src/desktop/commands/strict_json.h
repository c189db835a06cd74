#pragma once
// The strict JSON reader for what the desktop reads from the page and from
// its own files: exactly one value with nothing but white space around it,
// no byte-order mark, no key given twice in one object, nesting at most 128
// deep. Objects keep their members in the order given.

#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvane::desktop {

inline constexpr std::size_t kStrictJsonMaxDepth = 128;

Result<json::Value> parseStrictJson(std::string_view text);

}  // namespace orvane::desktop

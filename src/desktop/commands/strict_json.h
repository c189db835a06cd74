#pragma once
// The strict JSON reader for what the desktop reads from the page and from
// its own files: exactly one value with nothing but white space around it,
// no byte-order mark, no key given twice in one object, nesting at most 127
// deep. Objects keep their members in the order given. The records' own
// reader reads it, so the page's messages and the desktop's records follow
// one set of rules.

#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace orvane::desktop {

Result<json::Value> parseStrictJson(std::string_view text);

}  // namespace orvane::desktop

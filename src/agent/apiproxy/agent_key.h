#pragma once
// The key that agents present to the shared router on their agent paths, in
// the place their protocol puts an API key.

#include <string>
#include <string_view>

#include "agent/net/http_types.h"

namespace orvane::apiproxy {

// "/agents/<id>..." (the id may be empty: that path is refused later).
bool isAgentPath(std::string_view rawPath);

// Whether the request carries `key` as "Authorization: Bearer <key>", as
// "x-api-key" or "x-goog-api-key", or as the query parameter "key"; every
// comparison takes constant time.
bool presentsAgentKey(const net::Headers& headers, std::string_view rawQuery, std::string_view key);

// Whether an escaped path holds a "." or ".." segment, also when escaped
// ("%2e") or hidden behind an escaped slash: such a path would reach
// somewhere else on the upstream.
bool hasDotSegment(std::string_view rawPath);

// The raw query without its "key" parameters, the rest as it came.
std::string withoutKeyParameter(std::string_view rawQuery);

}  // namespace orvane::apiproxy

#pragma once
// Reading the daemon's session object member by member, as the start, stop
// and rename do: exact keys, and a member of another JSON type counts as
// absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "desktop/records/session_record.h"

namespace orvane::desktop {

// The member under exactly `key`; null when absent or `object` is no object.
const json::Value* exactMember(const json::Value& object, std::string_view key);
std::optional<std::string> textMember(const json::Value& object, std::string_view key);
// "pid" when it is a non-negative integer, its low 32 bits.
std::optional<std::uint32_t> processIdMember(const json::Value& session);

// The native id when non-empty, and the two states when known (else their
// defaults).
void applyNativeIdentity(SessionRecord& record, const json::Value& daemonSession);

}  // namespace orvane::desktop

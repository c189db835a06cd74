#pragma once
// What the desktop's record tables say beyond a member's type: a required
// member, a secret one, one left out of the direct form while absent.
// Defaults are the records' own member initialisers.

#include "common/json_fields.h"

namespace orvane::desktop::records {

using json::field;

inline constexpr json::Options kRequired{.required = true};
inline constexpr json::Options kRequiredSecret{.required = true, .secret = true};
inline constexpr json::Options kSecret{.secret = true};
inline constexpr json::Options kLeftOutWhenAbsent{.write = json::Write::omitEmpty};

}  // namespace orvane::desktop::records

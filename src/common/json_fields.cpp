#include "common/json_fields.h"

#include "common/time_format.h"
#include "common/unicode.h"

namespace orvane::json {
namespace detail {

bool keyMatches(std::string_view key, std::string_view fieldKey) { return unicode::equalFold(key, fieldKey); }

Value timeValue(TimePoint time) { return timefmt::formatRFC3339NanoUTC(time); }

// As time.Time reads itself.
Status readTime(const Value& value, TimePoint& out) {
  if (!value.is_string()) return fail("Time.UnmarshalJSON: input is not a JSON string");
  auto time = timefmt::parseRFC3339(value.get_ref<const std::string&>());
  if (!time) return fail(time.error());
  out = *time;
  return {};
}

Status readText(const Value& value, std::string& out, bool time) {
  if (!value.is_string()) return fail(typeError(value, "string"));
  if (time) {
    if (auto parsed = timefmt::parseRFC3339(value.get_ref<const std::string&>()); !parsed) return fail(parsed.error());
  }
  out = value.get<std::string>();
  return {};
}

Status readFlag(const Value& value, bool& out) {
  if (!value.is_boolean()) return fail(typeError(value, "bool"));
  out = value.get<bool>();
  return {};
}

}  // namespace detail

}  // namespace orvane::json

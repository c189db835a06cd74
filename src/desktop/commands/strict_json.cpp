#include "desktop/commands/strict_json.h"

#include "desktop/records/strict_reader.h"

namespace orvane::desktop {

Result<json::Value> parseStrictJson(std::string_view text) {
  StrictReader reader(text, {.uniqueKeys = true});
  auto value = reader.readValue();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return fail(end.error());
  return value;
}

}  // namespace orvane::desktop

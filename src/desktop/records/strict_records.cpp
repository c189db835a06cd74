#include "desktop/records/strict_records.h"

#include <utility>

namespace orvane::desktop::strict {

json::Value sortedKeys(const json::Value& value) {
  if (value.is_array()) {
    json::Value items = json::Value::array();
    for (const json::Value& item : value) items.push_back(sortedKeys(item));
    return items;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string_view, const json::Value*>> members;
  members.reserve(value.size());
  for (const auto& [key, member] : value.items()) members.emplace_back(key, &member);
  // std::string_view compares as unsigned bytes.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value sorted = json::Value::object();
  for (const auto& [key, member] : members) sorted[std::string(key)] = sortedKeys(*member);
  return sorted;
}

Result<json::Value> parseValue(std::string_view text, ReaderOptions options) {
  StrictReader in(text, options);
  return detail::readWhole<json::Value>(in, json::NoTable{}, {});
}

std::string compact(const json::Value& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace orvane::desktop::strict

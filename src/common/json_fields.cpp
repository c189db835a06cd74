#include "common/json_fields.h"

namespace orvane::json {

Status readText(const Value& object, std::string_view key, std::string& out) {
  auto v = stringMember(object, key);
  if (!v) return fail(v.error());
  if (*v) out = std::move(**v);
  return {};
}

Status readBool(const Value& object, std::string_view key, bool& out) {
  auto v = boolMember(object, key);
  if (!v) return fail(v.error());
  if (*v) out = **v;
  return {};
}

Status readInt(const Value& object, std::string_view key, std::int64_t& out) {
  auto v = intMember(object, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     "int");
  if (!v) return fail(v.error());
  if (*v) out = **v;
  return {};
}

Status readTexts(const Value& object, std::string_view key, std::vector<std::string>& out) {
  const Value* m = member(object, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_array()) return fail(typeError(*m, "[]string"));
  std::vector<std::string> items;
  for (const Value& item : *m) {
    auto text = stringItem(item);
    if (!text) return fail(text.error());
    items.push_back(std::move(*text));
  }
  out = std::move(items);
  return {};
}

Status readTextMap(const Value& object, std::string_view key, std::map<std::string, std::string>& out) {
  const Value* m = member(object, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_object()) return fail(typeError(*m, "map[string]string"));
  std::map<std::string, std::string> items;
  for (const auto& [name, item] : m->items()) {
    auto text = stringItem(item);
    if (!text) return fail(text.error());
    items[name] = std::move(*text);
  }
  out = std::move(items);
  return {};
}

Status firstFailure(std::initializer_list<Status> steps) {
  for (const Status& step : steps) {
    if (!step) return step;
  }
  return {};
}

Result<std::string> stringItem(const Value& value) {
  if (value.is_null()) return std::string();
  if (!value.is_string()) return fail(typeError(value, "string"));
  return value.get<std::string>();
}

Result<std::int64_t> intItem(const Value& value) {
  if (value.is_null()) return std::int64_t{0};
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail(typeError(value, "int"));
}

}  // namespace orvane::json

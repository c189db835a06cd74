#include "agent/localstore/json_shape.h"

namespace orvane::localstore {

Result<std::string> textMember(const json::Value& object, std::string_view key) {
  auto text = json::stringMember(object, key);
  if (!text) return fail(text.error());
  return text->value_or("");
}

Status expectObjectOrNull(const json::Value& value) {
  if (value.is_object() || value.is_null()) return {};
  return fail(json::typeError(value, "object"));
}

Status expectArrayOrNull(const json::Value& value) {
  if (value.is_array() || value.is_null()) return {};
  return fail(json::typeError(value, "array"));
}

void eraseMember(json::Value& object, std::string_view key, bool keepExact) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end();) {
    const bool exact = it.key() == key;
    json::Value probe = json::Value::object();
    probe[it.key()] = 0;
    const bool matches = exact || json::member(probe, key) != nullptr;
    it = matches && !(exact && keepExact) ? object.erase(it) : std::next(it);
  }
}

}  // namespace orvane::localstore

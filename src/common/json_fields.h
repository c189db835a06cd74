#pragma once
// Member readers for record decoders, filling a struct field by field as Go's
// decoder does: a member that is absent or null leaves the field as it is, a
// member of the wrong type gives Go's type error and leaves it too. Decoders
// read every member and report the first failure.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace orvane::json {

Status readText(const Value& object, std::string_view key, std::string& out);
Status readBool(const Value& object, std::string_view key, bool& out);
// A Go int (64 bits).
Status readInt(const Value& object, std::string_view key, std::int64_t& out);
template <std::unsigned_integral T>
Status readUint(const Value& object, std::string_view key, T& out) {
  auto v = uintMember(object, key, std::numeric_limits<T>::max());
  if (!v) return fail(v.error());
  if (*v) out = static_cast<T>(**v);
  return {};
}
// A []string: replaces `out`; null items read as "".
Status readTexts(const Value& object, std::string_view key, std::vector<std::string>& out);
// A map[string]string (exact keys): replaces `out`; null values read as "".
Status readTextMap(const Value& object, std::string_view key, std::map<std::string, std::string>& out);

// The first failed step, or success.
Status firstFailure(std::initializer_list<Status> steps);

// Reads members of `object` into a record, keeping the first failure:
//   Fields f{value, {}};
//   f.text("id", record.id);
//   if (f.error) return fail(*f.error);
struct Fields {
  const Value& object;
  std::optional<Error> error;

  void text(std::string_view key, std::string& out) { keep(readText(object, key, out)); }
  void flag(std::string_view key, bool& out) { keep(readBool(object, key, out)); }
  void integer(std::string_view key, std::int64_t& out) { keep(readInt(object, key, out)); }
  void texts(std::string_view key, std::vector<std::string>& out) { keep(readTexts(object, key, out)); }
  // A list whose items `decode` reads (Result<T>(const Value&)); appends to `out`.
  template <typename T, typename F>
  void list(std::string_view key, std::vector<T>& out, F decode) {
    const Value* items = member(object, key);
    if (items == nullptr || items->is_null()) return;
    if (!items->is_array()) return keep(typeError(*items, "[]"));
    for (const Value& item : *items) {
      auto decoded = decode(item);
      if (!decoded) return keep(decoded.error());
      out.push_back(std::move(*decoded));
    }
  }
  void keep(Error e) {
    if (!error) error = std::move(e);
  }
  void keep(const Status& step) {
    if (!step) keep(step.error());
  }
};

// List item decoders for Fields::list: null reads as the zero value.
Result<std::string> stringItem(const Value& value);
Result<std::int64_t> intItem(const Value& value);

}  // namespace orvane::json

#pragma once
// The direct form of records written straight to text: what
// compact(directValue(value, table)) gives, without building the value
// first (a list of a hundred records costs the value, then its text, twice
// over). Texts that are not valid UTF-8 are refused rather than replaced, so a
// caller can take the value path instead and get its writer's own message.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "common/json.h"
#include "common/json_fields.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop::strict {

namespace detail {

// Appends `text` as a JSON string escaped as the value writer escapes it
// (quotation marks, backslashes and control characters); false when `text`
// is not valid UTF-8.
bool appendJsonText(std::string& out, std::string_view text);

template <typename R, typename... F>
bool appendRecord(std::string& out, const json::RecordTable<R, F...>& table, const R& record);

// A member the text path leaves to the value writer (generic values, raw
// texts, times, maps): written through its value form.
template <typename T, typename N>
bool appendThroughValue(std::string& out, const T& m, const N& nested) {
  json::Value value = json::writeValue(m, nested);
  sortGenerics<T>(value, nested);
  try {
    out += value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

template <typename T, typename N>
bool appendMember(std::string& out, const T& m, const N& nested) {
  if constexpr (std::same_as<T, std::string>) {
    return appendJsonText(out, m);
  } else if constexpr (std::same_as<T, bool>) {
    out += m ? "true" : "false";
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, m).ptr;
    out.append(digits, end);
    return true;
  } else if constexpr (isOptional<T>) {
    if (!m) {
      out += "null";
      return true;
    }
    return appendMember(out, *m, nested);
  } else if constexpr (isList<T>) {
    out += '[';
    bool first = true;
    for (const auto& item : m) {
      if (!first) out += ',';
      first = false;
      if (!appendMember<typename ItemOf<T>::type>(out, item, nested)) return false;
    }
    out += ']';
    return true;
  } else if constexpr (json::NamedEnum<T>) {
    return appendJsonText(out, json::enumName(m));
  } else if constexpr (isTable<N>) {
    if constexpr (std::same_as<T, typename N::Record>) return appendRecord(out, nested, m);
    else return appendThroughValue(out, m, nested);
  } else {
    return appendThroughValue(out, m, nested);
  }
}

// One field by its write rule: left out, null, or its value.
template <typename F, typename R>
bool appendField(std::string& out, const F& f, const R& record, bool& first) {
  const auto& m = record.*f.member;
  const bool empty = f.options.write != json::Write::always && json::detail::isEmpty(m);
  if (empty && f.options.write == json::Write::omitEmpty) return true;
  if (!first) out += ',';
  first = false;
  if (!appendJsonText(out, f.key)) return false;
  out += ':';
  if (empty) {
    out += "null";
    return true;
  }
  return appendMember(out, m, f.nested);
}

template <typename R, typename... F>
bool appendRecord(std::string& out, const json::RecordTable<R, F...>& table, const R& record) {
  out += '{';
  bool first = true;
  const bool written =
      std::apply([&](const F&... f) { return (appendField(out, f, record, first) && ...); }, table.fields);
  out += '}';
  return written;
}

}  // namespace detail

// The direct form of a record (or of a list of records, ...) as compact
// text; nullopt when a text in it is not valid UTF-8.
template <typename T, typename N>
std::optional<std::string> writeDirectText(const T& value, const N& nested) {
  std::string out;
  if (!detail::appendMember(out, value, nested)) return std::nullopt;
  return out;
}

}  // namespace orvane::desktop::strict

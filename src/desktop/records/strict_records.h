#pragma once
// The desktop's reading policy and writers over the record field tables of
// common/json_fields.h. Every record the desktop reads from the agent
// program, its own files or the page is read by these rules:
//
// - one record is an object, or an array of its values by position in table
//   order (at least the table's least elements; never more than it has
//   fields); anything else fails naming "struct <Name>";
// - keys are matched exactly; a key of the table given twice fails (null
//   twice too); any other key is passed over, whatever its value and depth;
// - a field missing from the object keeps the record's own default, unless
//   the table marks it required; null is a value only for std::optional
//   members (none) and json::Value members (JSON null) and fails elsewhere;
// - texts are JSON strings, taken as they are (times too: never parsed);
//   booleans only true and false; integers by their member's width, written
//   without fraction or exponent (5.0 and 1e2 fail, so do strings of
//   digits); lists must be arrays and maps objects, null included;
// - the first problem fails the whole read and nothing partly read is
//   returned.
//
// The writers give compact JSON with only quotation marks, backslashes and
// control characters escaped. The direct form keeps each record's keys in
// table order (a field written omitEmpty is left out while absent, every
// other absent value is null); generic values, and records in their generic
// form, have the keys of every object in ascending byte order.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/json_fields.h"
#include "desktop/records/strict_reader.h"

namespace orvane::desktop::strict {

// Every object's keys in ascending byte order, at every level.
json::Value sortedKeys(const json::Value& value);
// Compact text as the desktop writes it; invalid UTF-8 is replaced.
std::string compact(const json::Value& value);
// A generic value as the desktop writes it: compact, keys sorted.
inline std::string writeGeneric(const json::Value& value) { return compact(sortedKeys(value)); }

namespace detail {

using json::detail::isList;
using json::detail::isNamedItems;
using json::detail::isOptional;
using json::detail::isTable;
using json::detail::ItemOf;

// What a message says was expected.
template <typename T, typename N>
std::string expected(const N& nested) {
  if constexpr (std::same_as<T, std::string>) return "a string";
  else if constexpr (std::same_as<T, bool>) return "a boolean";
  else if constexpr (std::is_integral_v<T>) return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
  else if constexpr (isOptional<T>) return expected<typename T::value_type>(nested);
  else if constexpr (isList<T>) return "a sequence";
  else if constexpr (isNamedItems<T>) return "a map";
  else if constexpr (json::NamedEnum<T>) return "enum " + std::string(json::EnumNames<T>::name);
  else if constexpr (isTable<N>) return "struct " + std::string(nested.name);
  else return "any valid JSON value";
}

template <typename T>
Status readInteger(StrictReader& in, T& out, bool secret) {
  const std::string name = expected<T>(json::NoTable{});
  if (in.peek() != JsonKind::number) return fail(in.invalidType(name, secret));
  auto number = in.readNumber();
  if (!number) return fail(number.error());
  if (!number->integer) return fail(in.invalidType(*number, name, secret));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  std::uint64_t limit = kMax;
  if (number->negative) limit = std::is_signed_v<T> ? kMax + 1 : 0;
  if (!number->fits || number->magnitude > limit) return fail(in.invalidValue(*number, name, secret));
  if (number->negative && number->magnitude != 0) {
    out = static_cast<T>(-static_cast<std::int64_t>(number->magnitude - 1) - 1);
  } else {
    out = static_cast<T>(number->magnitude);
  }
  return {};
}

// An enumeration: its name as a text, or an object whose one key is the name
// and whose value is null.
template <json::NamedEnum E>
Status readEnum(StrictReader& in, E& out) {
  const auto unknown = [&](const std::string& name) {
    std::string message = "unknown variant `" + name + "`, expected one of ";
    const auto& names = json::EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      message.append(i == 0 ? "`" : ", `").append(names[i]).append("`");
    }
    return in.error(message);
  };
  const std::string whole = expected<E>(json::NoTable{});
  if (in.peek() == JsonKind::string) {
    auto name = in.readString();
    if (!name) return fail(name.error());
    const auto named = json::enumNamed<E>(*name);
    if (!named) return fail(unknown(*name));
    out = *named;
    return {};
  }
  if (in.peek() != JsonKind::object) return fail(in.invalidType(whole));
  if (auto opened = in.beginObject(); !opened) return opened;
  std::string name;
  auto more = in.nextKey(name);
  if (!more) return fail(more.error());
  if (!*more) return fail(in.error("invalid value: empty map, expected " + whole));
  const auto named = json::enumNamed<E>(name);
  if (!named) return fail(unknown(name));
  if (in.peek() != JsonKind::null) return fail(in.invalidType("unit"));
  if (auto read = in.readNull(); !read) return read;
  more = in.nextKey(name);
  if (!more) return fail(more.error());
  if (*more) return fail(in.error("invalid value: map with more than one key, expected " + whole));
  out = *named;
  return {};
}

template <typename R, typename... F>
Status readRecord(const json::RecordTable<R, F...>& table, StrictReader& in, R& out);

// Reads the value at the reader's position into `out`.
template <typename T, typename N>
Status readMember(StrictReader& in, T& out, const N& nested, const json::Options& options) {
  if constexpr (isOptional<T>) {
    if (in.peek() == JsonKind::null) {
      out.reset();
      return in.readNull();
    }
    typename T::value_type item{};
    if (auto read = readMember(in, item, nested, options); !read) return read;
    out = std::move(item);
    return {};
  } else if constexpr (std::same_as<T, json::Value>) {
    auto value = in.readValue();
    if (!value) return fail(value.error());
    out = std::move(*value);
    return {};
  } else if constexpr (std::same_as<T, std::string>) {
    if (in.peek() != JsonKind::string) return fail(in.invalidType("a string", options.secret));
    auto text = in.readString();
    if (!text) return fail(text.error());
    out = std::move(*text);
    return {};
  } else if constexpr (std::same_as<T, bool>) {
    if (in.peek() != JsonKind::boolean) return fail(in.invalidType("a boolean", options.secret));
    auto flag = in.readBool();
    if (!flag) return fail(flag.error());
    out = *flag;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return readInteger(in, out, options.secret);
  } else if constexpr (isList<T>) {
    if (in.peek() != JsonKind::array) return fail(in.invalidType("a sequence", options.secret));
    if (auto opened = in.beginArray(); !opened) return opened;
    T items;
    while (true) {
      auto more = in.nextElement();
      if (!more) return fail(more.error());
      if (!*more) break;
      typename ItemOf<T>::type item{};
      if (auto read = readMember(in, item, nested, options); !read) return read;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (isNamedItems<T>) {
    if (in.peek() != JsonKind::object) return fail(in.invalidType("a map", options.secret));
    if (auto opened = in.beginObject(); !opened) return opened;
    T items;
    std::string key;
    while (true) {
      auto more = in.nextKey(key);
      if (!more) return fail(more.error());
      if (!*more) break;
      typename ItemOf<T>::type item{};
      if (auto read = readMember(in, item, nested, options); !read) return read;
      if constexpr (requires { typename T::key_type; }) {
        items.insert_or_assign(key, std::move(item));  // of a key given twice the last counts
      } else {
        items.emplace_back(key, std::move(item));
      }
    }
    out = std::move(items);
    return {};
  } else if constexpr (json::NamedEnum<T>) {
    return readEnum(in, out);
  } else if constexpr (isTable<N>) {
    static_assert(std::same_as<T, typename N::Record>, "the nested table describes the member's record");
    return readRecord(nested, in, out);
  } else {
    static_assert(sizeof(T) == 0, "no strict reading for this member type");
  }
}

// Index of the field whose key is `key`, or the field count.
template <typename R, typename... F>
std::size_t fieldIndex(const json::RecordTable<R, F...>& table, std::string_view key) {
  std::size_t index = 0;
  const bool found = std::apply([&](const F&... f) { return ((f.key == key || (++index, false)) || ...); },
                                table.fields);
  return found ? index : sizeof...(F);
}

template <typename R, typename... F, typename Fn>
void withField(const json::RecordTable<R, F...>& table, std::size_t index, Fn&& fn) {
  std::size_t i = 0;
  std::apply([&](const F&... f) { (void)((i++ == index ? (fn(f), true) : false) || ...); }, table.fields);
}

template <typename R, typename... F>
std::array<bool, sizeof...(F)> requiredFields(const json::RecordTable<R, F...>& table) {
  return std::apply([](const F&... f) { return std::array<bool, sizeof...(F)>{f.options.required...}; },
                    table.fields);
}

// The fewest elements of the array form.
template <typename R, typename... F>
std::size_t leastElements(const json::RecordTable<R, F...>& table) {
  const auto required = requiredFields(table);
  std::size_t least = 0;
  for (std::size_t i = 0; i < required.size(); ++i) {
    if (required[i]) least = i + 1;
  }
  return std::max(least, table.leastElements);
}

template <typename R, typename... F>
std::string invalidLength(const json::RecordTable<R, F...>& table, std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected struct " + std::string(table.name) + " with " +
         std::to_string(sizeof...(F)) + " elements";
}

template <typename R, typename... F>
Status readField(const json::RecordTable<R, F...>& table, std::size_t index, StrictReader& in, R& out) {
  Status status;
  withField(table, index, [&](const auto& f) { status = readMember(in, out.*f.member, f.nested, f.options); });
  return status;
}

template <typename R, typename... F>
Status readObject(const json::RecordTable<R, F...>& table, StrictReader& in, R& out) {
  constexpr std::size_t kFields = sizeof...(F);
  if (auto opened = in.beginObject(); !opened) return opened;
  std::array<bool, kFields> seen{};
  std::string key;
  while (true) {
    auto more = in.nextKey(key);
    if (!more) return fail(more.error());
    if (!*more) break;
    const std::size_t index = fieldIndex(table, key);
    if (index == kFields) {
      if (auto skipped = in.skipValue(); !skipped) return skipped;
      continue;
    }
    if (seen[index]) return fail(in.error("duplicate field `" + key + "`"));
    seen[index] = true;
    if (auto read = readField(table, index, in, out); !read) return read;
  }
  const auto required = requiredFields(table);
  for (std::size_t i = 0; i < kFields; ++i) {
    if (required[i] && !seen[i]) {
      std::string_view missing;
      withField(table, i, [&](const auto& f) { missing = f.key; });
      return fail(in.error("missing field `" + std::string(missing) + "`"));
    }
  }
  return {};
}

template <typename R, typename... F>
Status readPositional(const json::RecordTable<R, F...>& table, StrictReader& in, R& out) {
  constexpr std::size_t kFields = sizeof...(F);
  if (auto opened = in.beginArray(); !opened) return opened;
  for (std::size_t i = 0; i < kFields; ++i) {
    auto more = in.nextElement();
    if (!more) return fail(more.error());
    if (!*more) {
      if (i < leastElements(table)) return fail(in.error(invalidLength(table, i)));
      return {};
    }
    if (auto read = readField(table, i, in, out); !read) return read;
  }
  auto more = in.nextElement();
  if (!more) return fail(more.error());
  std::size_t length = kFields;
  while (*more) {
    if (auto skipped = in.skipValue(); !skipped) return skipped;
    ++length;
    more = in.nextElement();
    if (!more) return fail(more.error());
  }
  if (length > kFields) return fail(in.error(invalidLength(table, length)));
  return {};
}

template <typename R, typename... F>
Status readRecord(const json::RecordTable<R, F...>& table, StrictReader& in, R& out) {
  switch (in.peek()) {
    case JsonKind::object:
      return readObject(table, in, out);
    case JsonKind::array:
      return readPositional(table, in, out);
    default:
      return fail(in.invalidType("struct " + std::string(table.name)));
  }
}

template <typename T, typename N>
Result<T> readWhole(StrictReader& in, const N& nested, const json::Options& options) {
  T out{};
  if (auto read = readMember(in, out, nested, options); !read) return fail(read.error());
  if (auto end = in.finish(); !end) return fail(end.error());
  return out;
}

template <typename R, typename... F>
void sortGenericsOf(const json::RecordTable<R, F...>& table, json::Value& value);

// Whether a written member of type T can hold a generic value: one itself,
// or a record (its table given) inside it.
template <typename T, typename N>
constexpr bool mayHoldGenerics() {
  if constexpr (std::same_as<T, json::Value>) {
    return true;
  } else if constexpr (isOptional<T>) {
    return mayHoldGenerics<typename T::value_type, N>();
  } else if constexpr (isList<T> || isNamedItems<T>) {
    return mayHoldGenerics<typename ItemOf<T>::type, N>();
  } else {
    return isTable<N>;
  }
}

// Sorts the keys of the generic values inside a written member.
template <typename T, typename N>
void sortGenerics(json::Value& value, const N& nested) {
  if constexpr (std::same_as<T, json::Value>) {
    value = sortedKeys(value);
  } else if constexpr (isOptional<T>) {
    if (!value.is_null()) sortGenerics<typename T::value_type>(value, nested);
  } else if constexpr (isList<T> || isNamedItems<T>) {
    if (!value.is_array() && !value.is_object()) return;
    for (auto& item : value) sortGenerics<typename ItemOf<T>::type>(item, nested);
  } else if constexpr (isTable<N>) {
    sortGenericsOf(nested, value);
  }
}

template <typename R, typename... F>
void sortGenericsOf(const json::RecordTable<R, F...>& table, json::Value& value) {
  if (!value.is_object()) return;
  const auto sortField = [&](const auto& f) {
    using Member = typename std::remove_cvref_t<decltype(f)>::Member;
    // Texts, numbers and flags need no search for their key.
    if constexpr (mayHoldGenerics<Member, std::remove_cvref_t<decltype(f.nested)>>()) {
      if (const auto found = value.find(f.key); found != value.end()) sortGenerics<Member>(*found, f.nested);
    }
  };
  std::apply([&](const F&... f) { (sortField(f), ...); }, table.fields);
}

}  // namespace detail

// One value of type T (a record given with its table, a list of records, a
// list of texts, a map ...) that must be the whole of `text` but for white
// space around it. Messages carry the line and column.
template <typename T, typename N = json::NoTable>
Result<T> decode(std::string_view text, const N& nested = {}, const json::Options& options = {}) {
  StrictReader in(text);
  return detail::readWhole<T>(in, nested, options);
}

// The same rules for a value that the desktop already holds (a command's
// argument, a value kept in the daemon's state); messages name no position.
template <typename T, typename N = json::NoTable>
Result<T> decodeValue(const json::Value& value, const N& nested = {}, const json::Options& options = {}) {
  const std::string text = compact(value);
  StrictReader in(text, {.positions = false});
  return detail::readWhole<T>(in, nested, options);
}

// One JSON value of any kind, the whole text.
Result<json::Value> parseValue(std::string_view text, ReaderOptions options = {});

// The direct form of a record (or of a list of records, ...) as a value whose
// objects keep their order.
template <typename T, typename N>
json::Value directValue(const T& value, const N& nested) {
  json::Value written = json::writeValue(value, nested);
  detail::sortGenerics<T>(written, nested);
  return written;
}

// The direct form as text.
template <typename T, typename N>
std::string writeDirect(const T& value, const N& nested) {
  return compact(directValue(value, nested));
}

// The generic-value form: the same keys and values, every object's keys in
// ascending byte order.
template <typename T, typename N>
json::Value genericValue(const T& value, const N& nested) {
  return sortedKeys(json::writeValue(value, nested));
}

}  // namespace orvane::desktop::strict

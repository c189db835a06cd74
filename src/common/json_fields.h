#pragma once
// Record field tables: each JSON record is described once, as the list of
// its fields in member order (key, member, how it is written, how a null
// reads), and the Go-compatible writer and the lenient reader both run from
// that one table.
//
//   constexpr auto kTaskRecord = json::record<Task>("taskdaemon.Task",
//       json::field("taskId", &Task::taskId),
//       json::field("accountId", &Task::accountId, json::omitEmpty),
//       ...);
//   json::Value value = json::write(kTaskRecord, task);
//   Result<Task> task = json::read(kTaskRecord, value);
//
// A field's kind is its member's type:
//   std::string                  a text
//   bool                         true or false
//   an integer type              an integer in the type's range (std::uint8_t,
//                                std::uint16_t, std::uint32_t, std::uint64_t,
//                                std::int32_t, std::int64_t)
//   std::optional<T>             a T that may be absent
//   std::vector<T>               a list of T
//   std::map<std::string, T>     an object of named T items, written in key order
//   std::vector<std::pair<std::string, T>>
//                                the same, kept in the order given
//   json::RawValue               any JSON, kept as its exact text (read from
//                                the source text with read(table, value, source))
//   json::Value                  any JSON, kept whole; with undecoded("Name")
//                                beside the member, a record kept undecoded
//                                (only an object is taken)
//   a record type                with its own table beside the member
//   a system_clock time point    RFC 3339 text, written in UTC
//   an enumeration with EnumNames one of its names, as a text
//
// The reading policy here is Go's decoder; a stricter one (exact keys, a key
// given twice refused, required members, records given as arrays by
// position) runs over the same tables: their order, kinds, Options, names
// and least array lengths are all it needs (the desktop's record reader).

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"

namespace orvane::json {

// How the writer treats a member.
enum class Write : std::uint8_t {
  always,         // always written: an absent optional as null, an empty list or map as [] or {}
  omitEmpty,      // Go's omitempty: left out when "", false, 0, absent, or an empty list or map
  nullWhenEmpty,  // always written, an empty list or map as null (a Go nil slice or map)
};

// What a JSON null means to the reader.
enum class Null : std::uint8_t {
  absent,   // the member is left as it is; a null item of a list or map reads as its zero value
  kept,     // a json::Value member keeps the null as its value
  dropped,  // as absent, but null items are left out of the list or map
};

struct Options {
  Write write = Write::always;
  Null null = Null::absent;
  // The member must be present. Go's decoder has no such rule: only a strict
  // reading policy honours it.
  bool required = false;
  // A text that holds an RFC 3339 time and is kept as it came: the reader
  // refuses a text that is no such time (as Go's time.Time does).
  bool time = false;
  // A secret (a key, a token, headers): a reading policy that describes a
  // wrong value in its message names only the value's kind, never the value.
  bool secret = false;
  // The Go type that type errors name where the member's type does not say
  // it: "int64" for an int64 member (Go's "int" otherwise), or a name for a
  // list or object that Go would decode as something else ("array").
  std::string_view goType{};
};
inline constexpr Options omitEmpty{.write = Write::omitEmpty};
inline constexpr Options nullWhenEmpty{.write = Write::nullWhenEmpty};

// The bare list name "[]" that the type errors of some records' lists have
// always given, kept so that those texts stay as they were (Go names the item
// type as well: "[]string").
inline constexpr std::string_view kBareListType = "[]";
inline constexpr Options bareListOmitEmpty{.write = Write::omitEmpty, .goType = kBareListType};
inline constexpr Options bareListNullWhenEmpty{.write = Write::nullWhenEmpty, .goType = kBareListType};

// A record held as a json::Value, not decoded here: the reader takes only an
// object (or null), and type errors name the record.
struct Undecoded {
  std::string_view name;
};
constexpr Undecoded undecoded(std::string_view name) { return {name}; }

// The nested description of a field with none of its own.
struct NoTable {};

// An enumeration read and written as one of its names: specialise with
//   static constexpr std::string_view name = "AgentAction";
//   static constexpr std::array<std::string_view, N> names = {...};
// the names indexed by the enumerators' values 0 ... N-1.
template <typename E>
struct EnumNames;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

// The name of `value`; the enumeration's own index of a name.
template <NamedEnum E>
constexpr std::string_view enumName(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}
template <NamedEnum E>
constexpr std::optional<E> enumNamed(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <typename R, typename M, typename Nested = NoTable>
struct Field {
  using Record = R;
  using Member = M;
  std::string_view key;
  M R::*member;
  Options options;
  Nested nested;  // the table of a record member (or its items), or undecoded(...)
};

template <typename R, typename... F>
struct RecordTable {
  using Record = R;
  std::string_view name;  // the Go type named in type errors ("taskdaemon.Task")
  std::tuple<F...> fields;
  // For a policy that also takes the record as an array of its values by
  // position: the fewest elements such an array may hold. 0 means through
  // the last required member.
  std::size_t leastElements = 0;

  constexpr RecordTable withLeastElements(std::size_t least) const {
    RecordTable table = *this;
    table.leastElements = least;
    return table;
  }
};

namespace detail {
template <typename T>
inline constexpr bool isTable = false;
template <typename R, typename... F>
inline constexpr bool isTable<RecordTable<R, F...>> = true;
}  // namespace detail

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Options options = {}) {
  return {key, member, options, {}};
}
// A field whose member is (or holds) a record described by `nested`: its
// table, or undecoded(...) for one kept as a json::Value.
template <typename R, typename M, typename T>
  requires(detail::isTable<T> || std::same_as<T, Undecoded>)
constexpr Field<R, M, T> field(std::string_view key, M R::*member, T nested, Options options = {}) {
  return {key, member, options, nested};
}

template <typename R, typename... F>
constexpr RecordTable<R, F...> record(std::string_view name, F... fields) {
  static_assert((std::same_as<typename F::Record, R> && ...), "every field is a member of the record");
  return {name, std::tuple<F...>(fields...), 0};
}

// ---------------------------------------------------------------------------
// The lenient policy: Go's encoding/json.

namespace detail {

template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool isList = false;
template <typename T>
inline constexpr bool isList<std::vector<T>> = true;
template <typename T>
inline constexpr bool isList<std::vector<std::pair<std::string, T>>> = false;
template <typename T>
inline constexpr bool isNamedItems = false;
template <typename T>
inline constexpr bool isNamedItems<std::map<std::string, T>> = true;
template <typename T>
inline constexpr bool isNamedItems<std::vector<std::pair<std::string, T>>> = true;

// The item type of a list or of named items.
template <typename T>
struct ItemOf {
  using type = typename T::value_type;
};
template <typename T>
struct ItemOf<std::map<std::string, T>> {
  using type = T;
};
template <typename T>
struct ItemOf<std::vector<std::pair<std::string, T>>> {
  using type = T;
};

using TimePoint = std::chrono::system_clock::time_point;

Value timeValue(TimePoint time);
Status readTime(const Value& value, TimePoint& out);
Status readText(const Value& value, std::string& out, bool time);
Status readFlag(const Value& value, bool& out);

template <typename T>
bool isEmpty(const T& m) {
  if constexpr (std::same_as<T, std::string>) return m.empty();
  else if constexpr (std::same_as<T, bool>) return !m;
  else if constexpr (std::is_arithmetic_v<T>) return m == 0;
  else if constexpr (isOptional<T>) return !m.has_value();
  else if constexpr (isList<T> || isNamedItems<T>) return m.empty();
  else if constexpr (std::same_as<T, Value>) return m.is_null();
  else if constexpr (std::same_as<T, RawValue>) return m.text.empty();
  else return false;  // records and times, which Go never leaves out
}

// The Go type of a member of type T, for type errors.
template <typename T, typename N>
std::string goTypeName(const N& nested) {
  if constexpr (std::same_as<T, std::string>) return "string";
  else if constexpr (std::same_as<T, bool>) return "bool";
  else if constexpr (std::same_as<T, RawValue>) return "json.RawMessage";
  else if constexpr (std::same_as<T, std::int64_t>) return "int";
  else if constexpr (std::is_integral_v<T>) return {};  // named from its range
  else if constexpr (isOptional<T>) return goTypeName<typename T::value_type>(nested);
  else if constexpr (isList<T>) return "[]" + goTypeName<typename ItemOf<T>::type>(nested);
  else if constexpr (isNamedItems<T>) return "map[string]" + goTypeName<typename ItemOf<T>::type>(nested);
  else if constexpr (std::same_as<N, Undecoded> || isTable<N>) return std::string(nested.name);
  else return "interface {}";
}

template <typename R, typename... F>
Status readRecord(const RecordTable<R, F...>& table, const Value& value, R& out);
template <typename R, typename... F>
Value writeRecord(const RecordTable<R, F...>& table, const R& record);

// Reads `value`, which is not null, into `out`.
template <typename T, typename N>
Status readValue(const Value& value, T& out, const N& nested, const Options& options) {
  const std::string_view goType = options.goType;
  if constexpr (std::same_as<T, std::string>) {
    return readText(value, out, options.time);
  } else if constexpr (std::same_as<T, bool>) {
    return readFlag(value, out);
  } else if constexpr (std::is_signed_v<T> && std::is_integral_v<T>) {
    auto n = intValue(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                      goType.empty() ? std::string_view(goTypeName<T>(nested)) : goType);
    if (!n) return fail(n.error());
    out = static_cast<T>(*n);
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    auto n = uintValue(value, std::numeric_limits<T>::max(), goType);
    if (!n) return fail(n.error());
    out = static_cast<T>(*n);
    return {};
  } else if constexpr (std::same_as<T, Value>) {
    if constexpr (std::same_as<N, Undecoded>) {
      if (!value.is_object()) return fail(typeError(value, goType.empty() ? nested.name : goType));
    }
    out = value;
    return {};
  } else if constexpr (std::same_as<T, RawValue>) {
    // Without the source text the value is written again; read(table,
    // value, source) puts the exact text in its place.
    auto raw = rawValueOf(value);
    out = raw ? std::move(*raw) : RawValue{marshal(value)};
    return {};
  } else if constexpr (isOptional<T>) {
    typename T::value_type item{};
    if (auto status = readValue(value, item, nested, options); !status) return status;
    out = std::move(item);
    return {};
  } else if constexpr (isList<T> || isNamedItems<T>) {
    using Item = typename ItemOf<T>::type;
    const bool list = isList<T>;
    if (list ? !value.is_array() : !value.is_object()) {
      return fail(typeError(value, goType.empty() ? std::string_view(goTypeName<T>(nested)) : goType));
    }
    Options itemOptions = options;
    itemOptions.goType = {};
    T items;
    for (auto it = value.begin(); it != value.end(); ++it) {
      Item item{};
      if (it->is_null()) {
        if (options.null == Null::dropped) continue;
        if constexpr (std::same_as<Item, Value> && std::same_as<N, Undecoded>) item = Value::object();
      } else if (auto status = readValue(*it, item, nested, itemOptions); !status) {
        return status;
      }
      if constexpr (isList<T>) {
        items.push_back(std::move(item));
      } else if constexpr (std::same_as<T, std::map<std::string, Item>>) {
        items[it.key()] = std::move(item);
      } else {
        items.emplace_back(it.key(), std::move(item));
      }
    }
    out = std::move(items);
    return {};
  } else if constexpr (std::same_as<T, TimePoint>) {
    return readTime(value, out);
  } else if constexpr (NamedEnum<T>) {
    if (!value.is_string()) return fail(typeError(value, "string"));
    const auto named = enumNamed<T>(value.get_ref<const std::string&>());
    if (!named) return fail("json: unknown " + std::string(EnumNames<T>::name) + " " + value.dump());
    out = *named;
    return {};
  } else if constexpr (isTable<N>) {
    static_assert(std::same_as<T, typename N::Record>, "the nested table describes the member's record");
    return readRecord(nested, value, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading for this member type");
  }
}

template <typename T, typename N>
Value toValue(const T& m, const N& nested) {
  if constexpr (std::same_as<T, std::string> || std::same_as<T, bool> || std::is_integral_v<T> ||
                std::same_as<T, Value>) {
    return Value(m);
  } else if constexpr (std::same_as<T, RawValue>) {
    return rawNode(m);
  } else if constexpr (isOptional<T>) {
    return m ? toValue(*m, nested) : Value();
  } else if constexpr (isList<T>) {
    Value items = Value::array();
    for (const auto& item : m) items.push_back(toValue(item, nested));
    return items;
  } else if constexpr (isNamedItems<T>) {
    Value items = Value::object();
    for (const auto& [name, item] : m) items[name] = toValue(item, nested);
    return items;
  } else if constexpr (std::same_as<T, TimePoint>) {
    return timeValue(m);
  } else if constexpr (NamedEnum<T>) {
    return Value(enumName(m));
  } else if constexpr (isTable<N>) {
    return writeRecord(nested, m);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

template <typename F, typename R>
Status readField(const F& f, const Value& object, R& out) {
  const Value* m = member(object, f.key);
  if (m == nullptr || (m->is_null() && f.options.null != Null::kept)) return {};
  return readValue(*m, out.*f.member, f.nested, f.options);
}

template <typename F, typename R>
void writeField(const F& f, const R& record, Value& out) {
  using M = typename F::Member;
  const M& m = record.*f.member;
  if (f.options.write != Write::always && isEmpty(m)) {
    if (f.options.write == Write::omitEmpty) return;
    out[std::string(f.key)] = nullptr;
    return;
  }
  out[std::string(f.key)] = toValue(m, f.nested);
}

template <typename R, typename... F>
Status readRecord(const RecordTable<R, F...>& table, const Value& value, R& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail(typeError(value, table.name));
  Status status;
  std::apply([&](const F&... f) { (void)(... && (status = readField(f, value, out))); }, table.fields);
  return status;
}

template <typename R, typename... F>
Value writeRecord(const RecordTable<R, F...>& table, const R& record) {
  Value out = Value::object();
  // Room for every member up front: growing an object deep-copies what it holds.
  out.get_ref<Value::object_t&>().reserve(sizeof...(F));
  std::apply([&](const F&... f) { (writeField(f, record, out), ...); }, table.fields);
  return out;
}

// Puts the exact source text in the raw members that the tree reading set.
template <typename F, typename R>
void readRawField(const F& f, std::string_view source, R& out) {
  using M = typename F::Member;
  if constexpr (std::same_as<M, RawValue> || std::same_as<M, std::optional<RawValue>>) {
    auto& m = out.*f.member;
    bool set = true;
    if constexpr (isOptional<M>) set = m.has_value();
    if (!set) return;
    if (const auto text = rawMember(source, f.key, true)) m = RawValue{std::string(*text)};
  }
}

}  // namespace detail

// The record as Go's encoder writes it: members in table order, each by its
// write rule.
template <typename R, typename... F>
Value write(const RecordTable<R, F...>& table, const R& record) {
  return detail::writeRecord(table, record);
}

// Any member's value as the writer writes it: a record given with its table,
// a list or map of records, texts, ...
template <typename T, typename N = NoTable>
Value writeValue(const T& value, const N& nested = {}) {
  return detail::toValue(value, nested);
}

// Reads a record as Go's decoder does: keys matched without regard to letter
// case (of keys that differ only in case, the last counts), unknown keys
// ignored, null leaving a member as it is (null reads as the zero record);
// a value of the wrong kind or a number outside its member's range fails the
// whole record with Go's text, the first such member in table order.
template <typename R, typename... F>
Result<R> read(const RecordTable<R, F...>& table, const Value& value) {
  R out{};
  if (auto status = detail::readRecord(table, value, out); !status) return fail(status.error());
  return out;
}

// As read, with the raw members of the record (not of nested ones) taken as
// their exact text from `source`, the text `value` was parsed from.
template <typename R, typename... F>
Result<R> read(const RecordTable<R, F...>& table, const Value& value, std::string_view source) {
  auto out = read(table, value);
  if (!out || !value.is_object()) return out;
  std::apply([&](const F&... f) { (detail::readRawField(f, source, *out), ...); }, table.fields);
  return out;
}

namespace detail {

bool keyMatches(std::string_view key, std::string_view fieldKey);

template <typename T, typename N>
std::optional<std::string> unknownKeyIn(const Value& value, const N& nested);

template <typename R, typename... F>
std::optional<std::string> unknownKeyOfRecord(const RecordTable<R, F...>& table, const Value& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, item] : value.items()) {
    bool known = false;
    std::string inner;
    std::apply(
        [&](const F&... f) {
          (void)(... || (keyMatches(key, f.key) && (known = true, inner = unknownKeyIn<typename F::Member>(item, f.nested).value_or(""), true)));
        },
        table.fields);
    if (!known) return key;
    if (!inner.empty()) return inner;
  }
  return std::nullopt;
}

template <typename T, typename N>
std::optional<std::string> unknownKeyIn(const Value& value, const N& nested) {
  if constexpr (!isTable<N>) {
    return std::nullopt;
  } else if constexpr (isOptional<T>) {
    return unknownKeyIn<typename T::value_type>(value, nested);
  } else if constexpr (isList<T> || isNamedItems<T>) {
    if (!value.is_array() && !value.is_object()) return std::nullopt;
    for (const Value& item : value) {
      if (auto key = unknownKeyOfRecord(nested, item)) return key;
    }
    return std::nullopt;
  } else {
    return unknownKeyOfRecord(nested, value);
  }
}

}  // namespace detail

// The first member, in document order and depth first, that no field of the
// record (or of a nested record) takes: what Go's decoder refuses with
// DisallowUnknownFields, as `json: unknown field "<key>"`.
template <typename R, typename... F>
Status refuseUnknownFields(const RecordTable<R, F...>& table, const Value& value) {
  if (auto key = detail::unknownKeyOfRecord(table, value)) return fail(Error("json: unknown field \"" + *key + "\""));
  return {};
}

// A list of records; null reads as an empty list and a null item as the zero
// record.
template <typename R, typename... F>
Result<std::vector<R>> readList(const RecordTable<R, F...>& table, const Value& value) {
  std::vector<R> out;
  if (value.is_null()) return out;
  if (!value.is_array()) return fail(typeError(value, "[]" + std::string(table.name)));
  for (const Value& item : value) {
    R record{};
    if (auto status = detail::readRecord(table, item, record); !status) return fail(status.error());
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace orvane::json

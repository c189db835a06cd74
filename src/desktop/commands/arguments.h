#pragma once
// Decoding a command's arguments: each parameter is looked up under its
// camelCase key in the argument object and read as its type, strictly:
// booleans only true/false, unsigned integers without fractions, exponents,
// signs or overflow, texts only strings, channels only channel references.
// A parameter of type json::Value takes any JSON value but must be present
// (null included); std::optional<T> is absent when the key is missing or
// null.
//
// readArgument<T> is the one place a value is read; a record type plugs in
// with a specialisation of ArgumentReader<T>.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "desktop/commands/channel.h"

namespace orvane::desktop {

// A parameter of a command: its type and key.
template <typename T>
struct Arg {
  std::string_view key;
};

// What reading a value needs besides the value: the page an invocation came
// from, for its channels.
struct ArgumentScope {
  ChannelHub* channels = nullptr;
  std::uint64_t page = 0;
};

// The reason a value does not read, in a JSON decoder's words:
// "invalid type: string \"true\", expected a boolean".
template <typename T>
using ArgumentRead = std::expected<T, std::string>;

// How a JSON decoder names a value it did not expect: `string "x"`,
// "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string unexpectedValue(const json::Value& value);
std::string invalidType(const json::Value& value, std::string_view expected);

template <typename T>
struct ArgumentReader;

template <>
struct ArgumentReader<bool> {
  static ArgumentRead<bool> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<std::string> {
  static ArgumentRead<std::string> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<std::uint64_t> {
  static ArgumentRead<std::uint64_t> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<std::uint16_t> {
  static ArgumentRead<std::uint16_t> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<json::Value> {
  static ArgumentRead<json::Value> read(const json::Value& value, const ArgumentScope&) { return value; }
};
template <>
struct ArgumentReader<std::vector<std::string>> {
  static ArgumentRead<std::vector<std::string>> read(const json::Value& value, const ArgumentScope&);
};
template <>
struct ArgumentReader<Channel> {
  static ArgumentRead<Channel> read(const json::Value& value, const ArgumentScope& scope);
};

template <typename T>
ArgumentRead<T> readArgument(const json::Value& value, const ArgumentScope& scope) {
  return ArgumentReader<T>::read(value, scope);
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalidArgs(std::string_view key, std::string_view command, std::string_view reason);
// The reason for a missing key: "command <command> missing required key <key>".
std::string missingKey(std::string_view command, std::string_view key);

// Decodes parameter `key` of `command` from the argument object; the failure
// is the whole text the page gets.
template <typename T>
std::expected<T, std::string> decodeArgument(const json::Value& args, std::string_view command, std::string_view key,
                                             const ArgumentScope& scope) {
  const json::Value* value = nullptr;
  if (args.is_object()) {
    if (auto found = args.find(key); found != args.end()) value = &*found;
  }
  if constexpr (IsOptional<T>::value) {
    if (value == nullptr || value->is_null()) return T{};
    auto read = readArgument<typename T::value_type>(*value, scope);
    if (!read) return std::unexpected(invalidArgs(key, command, read.error()));
    return T{std::move(*read)};
  } else {
    if (value == nullptr) return std::unexpected(invalidArgs(key, command, missingKey(command, key)));
    auto read = readArgument<T>(*value, scope);
    if (!read) return std::unexpected(invalidArgs(key, command, read.error()));
    return std::move(*read);
  }
}

}  // namespace orvane::desktop

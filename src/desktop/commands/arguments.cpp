#include "desktop/commands/arguments.h"

#include <limits>

namespace orvane::desktop {
namespace {

constexpr std::string_view kChannelKey = "__orvaneChannel";

std::string quoted(const std::string& text) {
  return json::Value(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A whole number not below zero, as JSON text gives it or as code builds it.
std::optional<std::uint64_t> wholeNumber(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

template <typename T>
ArgumentRead<T> readUnsigned(const json::Value& value, std::string_view expected) {
  const auto number = wholeNumber(value);
  if (number && *number <= std::numeric_limits<T>::max()) return static_cast<T>(*number);
  if (value.is_number_integer()) {  // negative or out of range
    return std::unexpected("invalid value: " + unexpectedValue(value) + ", expected " + std::string(expected));
  }
  return std::unexpected(invalidType(value, expected));
}

}  // namespace

std::string unexpectedValue(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case json::Value::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::Value::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case json::Value::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalidType(const json::Value& value, std::string_view expected) {
  return "invalid type: " + unexpectedValue(value) + ", expected " + std::string(expected);
}

std::string invalidArgs(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missingKey(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

ArgumentRead<bool> ArgumentReader<bool>::read(const json::Value& value, const ArgumentScope&) {
  if (!value.is_boolean()) return std::unexpected(invalidType(value, "a boolean"));
  return value.get<bool>();
}

ArgumentRead<std::string> ArgumentReader<std::string>::read(const json::Value& value, const ArgumentScope&) {
  if (!value.is_string()) return std::unexpected(invalidType(value, "a string"));
  return value.get<std::string>();
}

ArgumentRead<std::vector<std::string>> ArgumentReader<std::vector<std::string>>::read(const json::Value& value,
                                                                                   const ArgumentScope& scope) {
  if (!value.is_array()) return std::unexpected(invalidType(value, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& element : value) {
    auto text = ArgumentReader<std::string>::read(element, scope);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

ArgumentRead<std::uint64_t> ArgumentReader<std::uint64_t>::read(const json::Value& value, const ArgumentScope&) {
  return readUnsigned<std::uint64_t>(value, "u64");
}

ArgumentRead<std::uint16_t> ArgumentReader<std::uint16_t>::read(const json::Value& value, const ArgumentScope&) {
  return readUnsigned<std::uint16_t>(value, "u16");
}

ArgumentRead<Channel> ArgumentReader<Channel>::read(const json::Value& value, const ArgumentScope& scope) {
  constexpr std::string_view kExpected = "a channel reference";
  if (!value.is_object() || value.size() != 1) return std::unexpected(invalidType(value, kExpected));
  const auto found = value.find(kChannelKey);
  const auto id = found != value.end() ? wholeNumber(*found) : std::nullopt;
  if (!id || *id == 0) return std::unexpected(invalidType(value, kExpected));
  if (scope.channels == nullptr) return std::unexpected(std::string("channels are not available here"));
  return scope.channels->channel(scope.page, *id);
}

}  // namespace orvane::desktop

#pragma once
// The bodies of the commands, registered by the family that builds them:
//
//   registry.define("set_diagnostics_enabled",
//                   [](CommandContext& context, bool enabled) -> Result<json::Value> { ... },
//                   Arg<bool>{"enabled"});
//
// A body takes the context and its parameters in order and returns
// Result<json::Value>, Status (null on success), json::Value or
// Result<CommandValue> (an answer written as text already). Arguments are
// decoded in parameter order; the first that fails ends the command with the
// "invalid args" text before the body runs.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "common/json.h"
#include "desktop/commands/arguments.h"
#include "desktop/commands/command_context.h"
#include "desktop/commands/command_result_hook.h"
#include "desktop/commands/command_value.h"

namespace orvane::desktop {

// A body with its decoded arguments, ready to run.
using BoundBody = std::move_only_function<Result<CommandValue>(CommandContext&)>;
// Decodes an invocation's arguments: the bound body, or the whole argument
// failure text.
using CommandDecoder =
    std::function<std::expected<BoundBody, std::string>(const json::Value& args, const ArgumentScope& scope)>;

namespace detail {

template <typename R>
Result<CommandValue> toCommandResult(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, Status>) {
    if (!result) return fail(result.error());
    return CommandValue(json::Value(nullptr));
  } else if constexpr (std::is_same_v<Plain, json::Value>) {
    return CommandValue(std::forward<R>(result));
  } else if constexpr (std::is_same_v<Plain, Result<json::Value>>) {
    if (!result) return fail(std::forward<R>(result).error());
    return CommandValue(*std::forward<R>(result));
  } else {
    static_assert(std::is_same_v<Plain, Result<CommandValue>>,
                  "a command body returns Result<json::Value>, Status, json::Value or Result<CommandValue>");
    return std::forward<R>(result);
  }
}

}  // namespace detail

class CommandRegistry {
 public:
  CommandRegistry();

  // Registers the body of a command of the table. A name outside the table
  // or a second body for one name is a programming error and ends the
  // process.
  template <typename Body, typename... T>
  void define(std::string_view name, Body body, Arg<T>... params) {
    add(tableName(name), decoderFor(tableName(name), std::move(body), params...));
  }

  // Puts `body` in place of the command's registered one (programs that
  // stand a test body in for a real one).
  template <typename Body, typename... T>
  void replace(std::string_view name, Body body, Arg<T>... params) {
    decoders_.erase(tableName(name));
    define(name, std::move(body), params...);
  }

  // The diagnostics hook (finish_command_result); by default outcomes pass
  // through unrecorded.
  void setResultHook(std::shared_ptr<CommandResultHook> hook) { hook_ = std::move(hook); }
  CommandResultHook& resultHook() const { return *hook_; }

  // The decoder of a command with a body, nullptr when none is registered.
  const CommandDecoder* decoder(std::string_view name) const;

 private:
  template <typename Body, typename... T>
  static CommandDecoder decoderFor(std::string_view command, Body body, Arg<T>... params) {
    auto shared = std::make_shared<Body>(std::move(body));
    return [command, shared, keys = std::make_tuple(params...)](
                     const json::Value& args, const ArgumentScope& scope) -> std::expected<BoundBody, std::string> {
      std::tuple<std::optional<T>...> values;
      std::string failure;
      const bool decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
          using Param = std::tuple_element_t<I, std::tuple<T...>>;
          auto value = decodeArgument<Param>(args, command, std::get<I>(keys).key, scope);
          if (!value) {
            failure = std::move(value.error());
            return false;
          }
          std::get<I>(values).emplace(std::move(*value));
          return true;
        }() && ...);
      }(std::index_sequence_for<T...>{});
      if (!decoded) return std::unexpected(std::move(failure));
      return BoundBody([shared, values = std::move(values)](CommandContext& context) mutable {
        return std::apply(
            [&](auto&... value) { return detail::toCommandResult((*shared)(context, std::move(*value)...)); }, values);
      });
    };
  }

  // The table's own copy of `name` (it outlives every invocation).
  static std::string_view tableName(std::string_view name);
  void add(std::string_view name, CommandDecoder decoder);

  std::map<std::string_view, CommandDecoder> decoders_;
  std::shared_ptr<CommandResultHook> hook_;
};

}  // namespace orvane::desktop

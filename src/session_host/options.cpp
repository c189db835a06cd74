#include "session_host/options.h"

#include <algorithm>
#include <unordered_map>

#include "common/gofmt.h"
#include "common/json.h"
#include "platform/fd_io.h"
#include "session_host/control_protocol.h"
#include "session_host/screen_size.h"

namespace orvane::session_host {
namespace {

std::string_view kindOf(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return "bool";
    case json::Value::value_t::string:
      return "string";
    case json::Value::value_t::array:
      return "array";
    case json::Value::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// An absent option reads as "[]".
Result<json::Value> jsonArrayOption(std::span<const std::string> args, std::string_view name) {
  const std::string_view text = optionValue(args, name).value_or("[]");
  auto value = json::parse(text);
  if (!value) return fail(errorf("invalid %s: %w", name, value.error()));
  if (!value->is_array())
    return fail(sprintf("invalid %s: expected a JSON array, found %s", name, std::string(kindOf(*value))));
  return value;
}

Result<std::vector<std::string>> stringArrayOption(std::span<const std::string> args, std::string_view name) {
  auto value = jsonArrayOption(args, name);
  if (!value) return fail(value.error());
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const auto& element = (*value)[i];
    if (!element.is_string())
      return fail(sprintf("invalid %s: element %d is a %s, not a string", name, i, std::string(kindOf(element))));
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

// --env's pairs, from the option or, when the option is absent, from `text`.
Result<std::vector<std::pair<std::string, std::string>>> envPairs(std::span<const std::string> args,
                                                                  std::optional<std::string_view> text) {
  const std::vector<std::string> fromText = {"--env", std::string(text.value_or("[]"))};
  auto value = jsonArrayOption(optionValue(args, "--env") ? args : std::span<const std::string>(fromText), "--env");
  if (!value) return fail(value.error());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const auto& element = (*value)[i];
    if (!element.is_array() || element.size() != 2 || !element[0].is_string() || !element[1].is_string())
      return fail(sprintf("invalid --env: element %d is not a pair of strings", i));
    pairs.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
  }
  return pairs;
}

std::optional<std::string> optionalText(std::span<const std::string> args, std::string_view name) {
  const auto value = optionValue(args, name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

std::optional<std::string_view> optionValue(std::span<const std::string> args, std::string_view name) {
  const auto it = std::ranges::find(args, name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return std::string_view(*(it + 1));
}

std::uint16_t dimensionValue(std::optional<std::string_view> value, std::uint16_t fallback, std::uint16_t max) {
  return value ? sizeArgument(*value, fallback, max) : fallback;
}

Result<HostOptions> readOptions(std::span<const std::string> args, const InputLines& inputLine) {
  HostOptions options;
  const auto program = optionValue(args, "--program");
  if (!program) return fail("--program is required");
  options.program = *program;

  auto programArgs = stringArrayOption(args, "--args");
  if (!programArgs) return fail(programArgs.error());
  options.args = std::move(*programArgs);
  auto env = envPairs(args, std::nullopt);
  if (!env) return fail(env.error());
  options.env = std::move(*env);
  auto removeEnv = stringArrayOption(args, "--remove-env");
  if (!removeEnv) return fail(removeEnv.error());
  options.removeEnv = std::move(*removeEnv);

  options.cwd = optionalText(args, "--cwd");

  auto token = optionalText(args, "--token");
  const bool bootstrapped = !token && inputLine;
  if (bootstrapped) token = inputLine();
  if (!token) return fail("--token is required");
  options.token = std::move(*token);
  // The environment's values follow the token on standard input, where
  // other local users cannot read them.
  if (bootstrapped && !optionValue(args, "--env")) {
    if (const auto line = inputLine(); line && !line->empty()) {
      auto pairs = envPairs(args, *line);
      if (!pairs) return fail(pairs.error());
      options.env = std::move(*pairs);
    }
  }

  options.cols = dimensionValue(optionValue(args, "--cols"), 120, kMaxTerminalCols);
  options.rows = dimensionValue(optionValue(args, "--rows"), 40, kMaxTerminalRows);
  options.cols = capScreenSize(options.cols, options.rows).cols;
  // --session-id and --orvane-version only mark the process for the daemon.
  options.logPath = optionalText(args, "--log-path");
  return options;
}

std::vector<std::string> buildProgramEnvironment(std::span<const std::string> base,
                                                 std::span<const std::pair<std::string, std::string>> env,
                                                 std::span<const std::string> removeEnv) {
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  std::unordered_map<std::string, std::size_t> index;
  const auto set = [&](const std::string& name, std::optional<std::string> value) {
    if (const auto it = index.find(name); it != index.end()) {
      entries[it->second].second = std::move(value);
      return;
    }
    if (!value) return;
    index.emplace(name, entries.size());
    entries.emplace_back(name, std::move(value));
  };
  for (const auto& entry : base) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& [name, value] : env) set(name, value);
  for (const auto& name : removeEnv) set(name, std::nullopt);
  for (const auto name : kRemovedVariables) set(std::string(name), std::nullopt);
  set("TERM_PROGRAM", std::string(kTermProgram));

  std::vector<std::string> result;
  result.reserve(entries.size());
  for (const auto& [name, value] : entries)
    if (value) result.push_back(name + "=" + *value);
  return result;
}

std::optional<std::string> readNextLine(int fd, std::size_t cap, std::chrono::steady_clock::time_point deadline) {
  // Whatever arrived counts when the cap, the deadline or the end comes first.
  // Byte by byte: the next line stays for the next call.
  auto read = platform::readLine(fd, {.cap = cap, .deadline = deadline, .chunk = 1});
  if (!read || read->line.empty()) return std::nullopt;
  std::string line = std::move(read->line);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace orvane::session_host

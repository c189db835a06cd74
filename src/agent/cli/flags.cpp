#include "agent/cli/flags.h"

#include <cassert>
#include <optional>
#include <string_view>

#include "agent/cli/fail.h"
#include "common/gofmt.h"
#include "common/time_format.h"

namespace orvane::cli {
namespace {

// The two reasons Go's flag package gives for a value that does not parse.
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

struct Parsed {
  std::uint64_t value = 0;
  std::string_view error;  // empty when the text parsed
};

char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Go's underscoreOK: underscores only between digits (or after a base prefix).
bool underscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseUint(s, 0, bits): base from the prefix (0x, 0o, 0b, 0),
// underscores allowed as digit separators, no sign.
Parsed parseUint(std::string_view s, int bits) {
  if (s.empty()) return {0, kParseError};
  const std::string_view whole = s;
  std::uint64_t base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t maxValue = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t cutoff = UINT64_MAX / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    std::uint64_t digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = static_cast<std::uint64_t>(lower(c) - 'a' + 10);
    } else {
      return {0, kParseError};
    }
    if (digit >= base) return {0, kParseError};
    if (n >= cutoff) return {maxValue, kRangeError};
    n *= base;
    const std::uint64_t next = n + digit;
    if (next < n || next > maxValue) return {maxValue, kRangeError};
    n = next;
  }
  if (underscores && !underscoreOK(whole)) return {0, kParseError};
  return {n, {}};
}

// strconv.ParseInt(s, 0, 64).
std::string_view parseInt(std::string_view s, std::int64_t& out) {
  if (s.empty()) return kParseError;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const Parsed magnitude = parseUint(s, 64);
  if (magnitude.error == kParseError) return kParseError;
  constexpr std::uint64_t cutoff = std::uint64_t{1} << 63;
  if (magnitude.error == kRangeError || (!negative && magnitude.value >= cutoff) ||
      (negative && magnitude.value > cutoff)) {
    return kRangeError;
  }
  out = negative ? static_cast<std::int64_t>(0 - magnitude.value) : static_cast<std::int64_t>(magnitude.value);
  return {};
}

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

struct TextForm {
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
  std::string operator()(std::uint64_t v) const { return std::to_string(v); }
  std::string operator()(std::chrono::nanoseconds v) const { return timefmt::formatGoDuration(v); }
  std::string operator()(const std::vector<std::string>& v) const {
    std::string joined;
    for (const std::string& item : v) joined += (joined.empty() ? "" : ",") + item;
    return joined;
  }
};

// Sets the slot from text; the reason it failed otherwise.
struct Setter {
  std::string_view text;
  std::string_view operator()(std::string& v) const {
    v = text;
    return {};
  }
  std::string_view operator()(bool& v) const {
    const auto parsed = parseBool(text);
    if (!parsed) return kParseError;
    v = *parsed;
    return {};
  }
  std::string_view operator()(std::int64_t& v) const { return parseInt(text, v); }
  std::string_view operator()(std::uint64_t& v) const {
    const Parsed parsed = parseUint(text, 64);
    if (parsed.error.empty()) v = parsed.value;
    return parsed.error;
  }
  std::string_view operator()(std::chrono::nanoseconds& v) const {
    auto parsed = timefmt::parseGoDuration(text);
    if (!parsed) return kParseError;
    v = *parsed;
    return {};
  }
  std::string_view operator()(std::vector<std::string>& v) const {
    v.emplace_back(text);
    return {};
  }
};

// The type word of the option list (Go's UnquoteUsage without a back-quoted name).
struct TypeWord {
  std::string_view operator()(const std::string&) const { return "string"; }
  std::string_view operator()(bool) const { return ""; }
  std::string_view operator()(std::int64_t) const { return "int"; }
  std::string_view operator()(std::uint64_t) const { return "uint"; }
  std::string_view operator()(std::chrono::nanoseconds) const { return "duration"; }
  std::string_view operator()(const std::vector<std::string>&) const { return "value"; }
};

// Go's UnquoteUsage: a `name` in back quotes names the value and loses its quotes.
std::pair<std::string, std::string> unquoteUsage(const std::string& usage, std::string_view typeWord) {
  if (const auto open = usage.find('`'); open != std::string::npos) {
    if (const auto close = usage.find('`', open + 1); close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {std::string(typeWord), usage};
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const auto hit = text.find(from, pos);
    out.append(text.substr(pos, hit - pos));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    pos = hit + from.size();
  }
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

template <typename T>
T& FlagSet::define(std::string name, T defaultValue, std::string usage) {
  auto slot = std::make_unique<Slot>(std::move(defaultValue));
  T& value = std::get<T>(*slot);
  std::string defaultText = std::visit(TextForm{}, *slot);
  const bool isZero = value == T{};
  const auto [it, inserted] =
      flags_.emplace(std::move(name), Flag{std::move(usage), std::move(defaultText), isZero, std::move(slot)});
  assert(inserted && "option declared twice");
  (void)it;
  (void)inserted;
  return value;
}

std::string& FlagSet::stringFlag(std::string name, std::string defaultValue, std::string usage) {
  return define(std::move(name), std::move(defaultValue), std::move(usage));
}
bool& FlagSet::boolFlag(std::string name, bool defaultValue, std::string usage) {
  return define(std::move(name), defaultValue, std::move(usage));
}
std::int64_t& FlagSet::intFlag(std::string name, std::int64_t defaultValue, std::string usage) {
  return define(std::move(name), defaultValue, std::move(usage));
}
std::uint64_t& FlagSet::uintFlag(std::string name, std::uint64_t defaultValue, std::string usage) {
  return define(std::move(name), defaultValue, std::move(usage));
}
std::chrono::nanoseconds& FlagSet::durationFlag(std::string name, std::chrono::nanoseconds defaultValue,
                                                std::string usage) {
  return define(std::move(name), defaultValue, std::move(usage));
}

std::vector<std::string>& FlagSet::listFlag(std::string name, std::string usage) {
  return define(std::move(name), std::vector<std::string>{}, std::move(usage));
}

ParseResult FlagSet::parse(std::span<const std::string> arguments) {
  args_.clear();
  bool done = false;
  while (!done) {
    ParseResult result = parseOne(arguments, done);
    if (!result.ok()) return result;
  }
  args_.assign(arguments.begin(), arguments.end());
  return {};
}

ParseResult FlagSet::parseOne(std::span<const std::string>& rest, bool& done) {
  const auto error = [](std::string message) { return ParseResult{ParseResult::Kind::error, std::move(message)}; };
  done = true;
  if (rest.empty()) return {};
  const std::string& arg = rest.front();
  if (arg.size() < 2 || arg[0] != '-') return {};
  std::size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {
      rest = rest.subspan(1);
      return {};
    }
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return error(sprintf("bad flag syntax: %s", arg));

  rest = rest.subspan(1);
  std::optional<std::string_view> value;
  if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }

  const auto found = flags_.find(name);
  if (found == flags_.end()) {
    if (name == "help" || name == "h") return {ParseResult::Kind::help, {}};
    return error(sprintf("flag provided but not defined: -%s", name));
  }
  Slot& slot = *found->second.value;
  if (std::holds_alternative<bool>(slot)) {
    // A boolean option needs no value; "-x value" leaves value positional.
    if (const auto reason = std::visit(Setter{value.value_or("true")}, slot); !reason.empty()) {
      return error(sprintf("invalid boolean value %q for -%s: %s", *value, name, reason));
    }
  } else {
    if (!value && !rest.empty()) {
      value = rest.front();
      rest = rest.subspan(1);
    }
    if (!value) return error(sprintf("flag needs an argument: -%s", name));
    if (const auto reason = std::visit(Setter{*value}, slot); !reason.empty()) {
      return error(sprintf("invalid value %q for flag -%s: %s", *value, name, reason));
    }
  }
  done = false;
  return {};
}

void FlagSet::parseOrExit(std::span<const std::string> arguments) {
  const ParseResult result = parse(arguments);
  switch (result.kind) {
    case ParseResult::Kind::ok:
      return;
    case ParseResult::Kind::help:
      exitWithMessage(usage(), 0);
    case ParseResult::Kind::error:
      exitWithMessage(result.message + "\n" + usage(), 2);
  }
}

std::string FlagSet::usage() const { return "Usage of " + name_ + ":\n" + defaults(); }

std::string FlagSet::defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    const Slot& slot = *flag.value;
    std::string line = "  -" + name;
    const auto [valueName, usageText] = unquoteUsage(flag.usage, std::visit(TypeWord{}, slot));
    if (!valueName.empty()) line += " " + valueName;
    // A one-letter boolean keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += replaceAll(usageText, "\n", "\n    \t");
    if (!flag.defaultIsZero) {
      line += std::holds_alternative<std::string>(slot) ? sprintf(" (default %q)", flag.defaultText)
                                                        : " (default " + flag.defaultText + ")";
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace orvane::cli

#pragma once
// Option parsing for the modes of the agent program, with the syntax, the
// messages and the option list of Go's flag package, so that scripts and the
// desktop see the same texts whichever mode they run.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvane::cli {

struct ParseResult {
  enum class Kind { ok, help, error };
  Kind kind = Kind::ok;
  // The parser's message for Kind::error, e.g. "flag needs an argument: -cols".
  std::string message;

  bool ok() const { return kind == Kind::ok; }
};

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each declaration returns the option's value, which stays valid as long
  // as the set does and holds the default until parse() sets it. A name is
  // declared once.
  std::string& stringFlag(std::string name, std::string defaultValue, std::string usage);
  bool& boolFlag(std::string name, bool defaultValue, std::string usage);
  std::int64_t& intFlag(std::string name, std::int64_t defaultValue, std::string usage);
  std::uint64_t& uintFlag(std::string name, std::uint64_t defaultValue, std::string usage);
  std::chrono::nanoseconds& durationFlag(std::string name, std::chrono::nanoseconds defaultValue,
                                         std::string usage);
  // A repeatable option: every occurrence appends its value, in order.
  std::vector<std::string>& listFlag(std::string name, std::string usage);

  // Parses the arguments after the mode word. Stops at the first argument
  // that is not an option or after "--"; the rest are args(). Writes nothing.
  ParseResult parse(std::span<const std::string> arguments);
  // parse(), then on an error: the message, a newline and usage() on
  // standard error and exit status 2; on -h/-help: usage() there and exit 0.
  void parseOrExit(std::span<const std::string> arguments);

  // The positional arguments left after parse().
  const std::vector<std::string>& args() const { return args_; }
  const std::string& name() const { return name_; }
  // "Usage of <name>:\n" followed by defaults().
  std::string usage() const;
  // One entry per option, sorted by name, as Go's PrintDefaults writes it.
  std::string defaults() const;

 private:
  using Slot =
      std::variant<std::string, bool, std::int64_t, std::uint64_t, std::chrono::nanoseconds, std::vector<std::string>>;
  struct Flag {
    std::string usage;
    std::string defaultText;  // the default in the option's own text form
    bool defaultIsZero = false;
    std::unique_ptr<Slot> value;
  };

  template <typename T>
  T& define(std::string name, T defaultValue, std::string usage);
  ParseResult parseOne(std::span<const std::string>& rest, bool& done);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> args_;
};

}  // namespace orvane::cli

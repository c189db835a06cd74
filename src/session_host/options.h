#pragma once
// The session host's command line and the program's environment.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace orvane::session_host {

// Names removed from every program's environment (color and terminal
// identity settings of the desktop's own terminal).
inline constexpr std::array<std::string_view, 17> kRemovedVariables = {
    "NO_COLOR",       "COLOR",        "FORCE_COLOR",      "CLICOLOR",           "CLICOLOR_FORCE",
    "COLORTERM",      "TERM_PROGRAM", "TERM_PROGRAM_VERSION", "TERM_SESSION_ID", "ITERM_PROFILE",
    "ITERM_SESSION_ID", "LC_TERMINAL", "LC_TERMINAL_VERSION", "TERMINFO_DIRS",  "TERM_FEATURES",
    "COLORFGBG",      "__CFBundleIdentifier"};

inline constexpr std::string_view kTermProgram = "Windows_Terminal";

struct HostOptions {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> removeEnv;
  std::optional<std::string> cwd;
  std::string token;
  std::uint16_t cols = 120;
  std::uint16_t rows = 40;
  std::optional<std::string> logPath;
};

// The argument after the first argument equal to `name`, whatever it is;
// nullopt when no argument equals it or it is the last one. `args` excludes
// the program name.
std::optional<std::string_view> optionValue(std::span<const std::string> args, std::string_view name);

// --cols and --rows: an unsigned 16-bit decimal with an optional "+", kept to
// `max`; anything else, or nothing, gives `fallback`.
std::uint16_t dimensionValue(std::optional<std::string_view> value, std::uint16_t fallback, std::uint16_t max);

// The bootstrap lines on standard input, one per call; nullopt when none
// comes. Without --token, the first is the control token and the second
// (unless --env is given) the JSON pairs of --env, so that neither stands on
// a command line.
using InputLines = std::function<std::optional<std::string>()>;

Result<HostOptions> readOptions(std::span<const std::string> args, const InputLines& inputLine);

// The program's environment: `base` ("NAME=value" entries), then the pairs
// of --env, then --remove-env and the fixed list removed, then TERM_PROGRAM.
std::vector<std::string> buildProgramEnvironment(std::span<const std::string> base,
                                                 std::span<const std::pair<std::string, std::string>> env,
                                                 std::span<const std::string> removeEnv);

// The next line of `fd` without its line end, read in at most `cap` bytes
// before `deadline` and nothing beyond it; nullopt when nothing arrives.
std::optional<std::string> readNextLine(int fd, std::size_t cap, std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::session_host

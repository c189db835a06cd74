#pragma once
// How a Windows build starts batch files: cmd.exe with one exactly quoted
// line, since CreateProcess cannot run a .cmd or .bat with arguments itself.
// Pure text rules; on this platform arguments reach the child through execve
// unchanged, so commandSpec only wraps when asked for the "windows" platform.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::processrun {

struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
};

// The program and arguments actually started for `name` on `platform`: a
// name ending in .cmd or .bat (any letter case, surrounding blanks ignored)
// on "windows" becomes cmd.exe /D /S /C "<quoted name> <quoted args...>";
// everything else is started as given.
CommandSpec commandSpec(std::string_view name, const std::vector<std::string>& args, std::string_view platform);

// The inverse of the Windows command-line parser: always in double quotes,
// backslashes doubled only before a quote or the closing quote, a quote
// escaped by one backslash. Invalid UTF-8 bytes become U+FFFD.
std::string quoteCmdArg(std::string_view text);

// The raw command line of a cmd.exe /D /S /C call (switches in exactly that
// case, four arguments): "cmd.exe /D /S /C " and the fourth argument as it
// is. Any other command keeps its argument vector (nullopt).
std::optional<std::string> rawCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace orvane::processrun

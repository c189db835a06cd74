#include "agent/processrun/windows_command_line.h"

#include "common/unicode.h"

namespace orvane::processrun {
namespace {

// The extension of a file name, lower-cased: from the last dot that follows
// the last separator; empty without one.
std::string extension(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '\\' || c == '/') return {};
    if (c == '.') return unicode::toLower(name.substr(i - 1));
  }
  return {};
}

// The last element of a Windows path (trailing separators and a drive
// prefix ignored).
std::string_view windowsBase(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const auto separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

CommandSpec commandSpec(std::string_view name, const std::vector<std::string>& args, std::string_view platform) {
  const std::string ext = extension(unicode::trimSpace(name));
  if (platform != "windows" || (ext != ".cmd" && ext != ".bat")) return {std::string(name), args};
  std::string line = "\"" + quoteCmdArg(name);
  for (const auto& arg : args) line += " " + quoteCmdArg(arg);
  line += "\"";
  return {"cmd.exe", {"/D", "/S", "/C", std::move(line)}};
}

std::string quoteCmdArg(std::string_view text) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  while (!text.empty()) {
    const auto rune = unicode::decode(text);
    text.remove_prefix(rune.size);
    if (rune.value == U'\\') {
      ++backslashes;
      continue;
    }
    out.append(rune.value == U'"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    unicode::appendUtf8(out, rune.value);
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::optional<std::string> rawCommandLine(std::string_view program, const std::vector<std::string>& args) {
  if (!unicode::equalFold(windowsBase(program), "cmd.exe") || args.size() != 4 || args[0] != "/D" ||
      args[1] != "/S" || args[2] != "/C")
    return std::nullopt;
  return "cmd.exe /D /S /C " + args[3];
}

}  // namespace orvane::processrun

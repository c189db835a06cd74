#include "desktop/shell/login_startup.h"

#include <system_error>

#include "platform/files.h"
#include "common/gofmt.h"
#include "platform/folders.h"

namespace orvane::desktop {
namespace {

constexpr std::string_view kChoiceValue = "AutoStartEnabled";
constexpr std::string_view kEntryName = "orvane-agent.desktop";

Error failure(std::string_view label, const Error& cause) {
  return Error(std::string(label) + cause.message(), cause);
}

// Removes the entry file; a missing one is fine, a folder in its place is
// not removed.
Status removeEntry(const std::filesystem::path& entry) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(entry, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(Error::pathError("remove", entry.string(), ec.value()));
  }
  if (std::filesystem::is_directory(status)) return fail(Error::pathError("remove", entry.string(), EISDIR));
  if (!std::filesystem::remove(entry, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return fail(Error::pathError("remove", entry.string(), ec.value()));
  return {};
}

}  // namespace

std::string desktopEntryExec(std::string_view program) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash, and
  // '%' is doubled so that it is no field code.
  std::string argument = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  argument += '"';
  // Then the key file's escapes of string values.
  std::string value;
  for (const char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostartEntry(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Orvane Agent\n"
         "Exec=" +
         desktopEntryExec(program) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<LoginStartupPlaces> userLoginStartupPlaces() {
  auto settings = RegistryFile::settingsKey();
  if (!settings) return fail(failure("无法读取开机启动设置：", settings.error()));
  return LoginStartupPlaces{
      .settings = std::move(*settings),
      .autostartFolder = platform::userConfigDir() / "autostart",
      .programPath = []() -> Result<std::filesystem::path> {
        auto path = platform::executablePath();
        if (path.empty()) return fail("cannot read /proc/self/exe");
        return path;
      },
  };
}

Result<bool> syncLoginStartup(LoginStartupChoice wanted, const LoginStartupPlaces& places) {
  if (auto opened = places.settings.open(); !opened) return fail(failure("无法读取开机启动设置：", opened.error()));
  const auto saved = places.settings.readNumber(kChoiceValue);
  const bool savedOn = !saved || *saved != 0;
  if (auto folder = platform::ensureDir(places.autostartFolder); !folder)
    return fail(failure("无法更新登录启动项：", folder.error()));

  const bool on = wanted == LoginStartupChoice::Saved ? savedOn : wanted == LoginStartupChoice::On;
  const std::filesystem::path entry = places.autostartFolder / kEntryName;
  if (on) {
    auto program = places.programPath();
    if (!program) return fail(failure("无法获取 Orvane 程序路径：", program.error()));
    if (auto written = platform::writeFileAtomic(entry, autostartEntry(program->string()), 0644); !written)
      return fail(failure("无法启用登录启动：", written.error()));
  } else if (auto removed = removeEntry(entry); !removed) {
    return fail(failure("无法关闭登录启动：", removed.error()));
  }

  if (auto stored = places.settings.writeNumber(kChoiceValue, on ? 1 : 0); !stored)
    return fail(failure("无法保存开机启动偏好：", stored.error()));
  return on;
}

}  // namespace orvane::desktop

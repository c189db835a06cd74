#pragma once
// Start at login: the saved choice "AutoStartEnabled" in the user's settings
// key (absent or unreadable counts as on) and, while it is on, an XDG
// autostart entry "orvane-agent.desktop" that starts this program.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "desktop/shell/registry_file.h"

namespace orvane::desktop {

enum class LoginStartupChoice { Off, On, Saved };

struct LoginStartupPlaces {
  RegistryFile settings;
  // $XDG_CONFIG_HOME/autostart.
  std::filesystem::path autostartFolder;
  std::function<Result<std::filesystem::path>()> programPath;
};

// This user's places and the running program.
Result<LoginStartupPlaces> userLoginStartupPlaces();

// Applies `wanted` (or the saved choice) to the autostart entry, saves it and
// returns the state now in force. Failure texts: "无法读取开机启动设置：{}",
// "无法更新登录启动项：{}", "无法获取 Orvane 程序路径：{}",
// "无法启用登录启动：{}", "无法关闭登录启动：{}",
// "无法保存开机启动偏好：{}". A later step's failure keeps the earlier steps
// done; a failed entry write keeps the old entry.
Result<bool> syncLoginStartup(LoginStartupChoice wanted, const LoginStartupPlaces& places);

// The autostart entry's text for `program`.
std::string autostartEntry(std::string_view program);
// The Exec value that runs `program` with no arguments, escaped by the
// Desktop Entry rules (quoted argument, then the key file's own escapes).
std::string desktopEntryExec(std::string_view program);

}  // namespace orvane::desktop

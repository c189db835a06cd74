#pragma once
// Constants and facts about the machine that records and requests carry.

#include <filesystem>
#include <string>
#include <vector>
#include <string_view>

#include "common/error.h"

namespace orvane::platform {

inline constexpr std::string_view kPlatformKey = "linux-x64";
inline constexpr std::string_view kArchitecture = "amd64";
inline constexpr std::string_view kOsFamily = "linux";
// The program that opens a web address or a file with the user's default
// program (the desktop's stand-in for the shell's open verb); it takes the
// target as its one argument.
inline constexpr std::string_view kOpenerProgram = "xdg-open";

// The kernel release as "<major>.<minor>.<patch>" (missing parts are 0), or
// the failure of uname or of a release that does not begin with a number.
Result<std::string> readOsVersion();
// The same, "0.0.0" when it cannot be read.
std::string osVersion();
// This process runs with the effective user id 0.
bool runningAsRoot();
// Where the machine identifier is kept: /etc/machine-id, else the older
// D-Bus copy /var/lib/dbus/machine-id.
const std::vector<std::filesystem::path>& machineIdFiles();
// The contents of the first of `files` that holds more than white space,
// trimmed; empty when none does.
std::string machineIdIn(const std::vector<std::filesystem::path>& files);
// machineIdIn(machineIdFiles()): what the agent program and the desktop
// both take as this machine's identifier.
std::string machineId();

}  // namespace orvane::platform

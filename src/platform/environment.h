#pragma once
// This process's environment and working folder, and the machine's login
// environment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orvane::platform {

// Every "NAME=value" entry, in the order the process holds them.
std::vector<std::string> currentEnvironment();

// The value of one variable; none when it is not set.
std::optional<std::string> environmentVariable(std::string_view name);

// The working folder; fails with "getwd: <reason>" when it cannot be read
// (removed meanwhile).
Result<std::string> workingDirectory();

// The value `name` gets in a file of the /etc/environment form (NAME=value
// lines, "#" comments, an optional "export " before the name, the value
// possibly in single or double quotes); the last assignment counts; nullopt
// when none assigns it.
std::optional<std::string> environmentFileValue(std::string_view text, std::string_view name);
// The value `name` gets in the machine's login environment (/etc/environment,
// read anew on each call); nullopt when unset or unreadable.
std::optional<std::string> machineEnvironmentValue(std::string_view name);

}  // namespace orvane::platform

#pragma once
// This process's environment and working folder.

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

}  // namespace orvane::platform

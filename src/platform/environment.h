#pragma once
// This process's environment and working folder.

#include <string>
#include <vector>

#include "common/error.h"

namespace orvane::platform {

// Every "NAME=value" entry, in the order the process holds them.
std::vector<std::string> currentEnvironment();

// The working folder; fails with "getwd: <reason>" when it cannot be read
// (removed meanwhile).
Result<std::string> workingDirectory();

}  // namespace orvane::platform

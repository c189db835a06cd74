#pragma once
// This process's environment.

#include <string>
#include <vector>

namespace orvane::platform {

// Every "NAME=value" entry, in the order the process holds them.
std::vector<std::string> currentEnvironment();

}  // namespace orvane::platform

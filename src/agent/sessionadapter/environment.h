#pragma once
// What an adapter needs from the machine: where the user's home folder is
// (looked up on every call) and how paths compare. Tests give their own.

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/path_policy.h"

namespace orvane::sessionadapter {

struct Environment {
  // The user's home folder; empty or blank when unknown.
  std::function<std::filesystem::path()> homeDir;
  PathPolicy paths = PathPolicy::host();
};

// The process's home folder and the host's path rules.
Environment hostEnvironment();
// A fixed home folder (empty: unknown) with the given path rules.
Environment fixedEnvironment(std::filesystem::path home, PathPolicy paths = PathPolicy::host());

// The agent's folder in the user's home folder; empty when the home folder
// is unknown.
std::filesystem::path providerHome(const Environment& env, std::string_view agentFolder);

}  // namespace orvane::sessionadapter

#pragma once
// What locating Node.js and inspecting the environment read of the machine:
// a snapshot of the environment and the folders searched besides PATH. Tests
// give their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/path_policy.h"

namespace orvane::npmrunner {

struct Host {
  // "NAME=value" entries.
  std::vector<std::string> environment;
  // Folders that may hold Node.js and npm without being on PATH.
  std::vector<std::string> candidateFolders;

  // This process's environment and the usual places of a Node.js install and
  // of npm's per-user prefix: /usr/local/bin, $HOME/.local/bin and
  // $HOME/.npm-global/bin (the last two only when HOME is not blank).
  static Host current();

  // The first entry of that name; nullopt when unset.
  std::optional<std::string> lookup(std::string_view name) const;
  // Empty when unset.
  std::string value(std::string_view name) const { return lookup(name).value_or(""); }
  std::string searchPath() const { return value("PATH"); }
};

// The executable search path splits, compares and cleans paths by this
// machine's rules.
inline PathPolicy hostPaths() { return PathPolicy::host(); }

}  // namespace orvane::npmrunner

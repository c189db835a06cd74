#pragma once
// The daemon's own executable and the session host beside it, in the one
// path form that every comparison of program paths uses.

#include <filesystem>
#include <optional>

#include "common/error.h"

namespace orvane::taskdaemon {

inline constexpr const char* kSessionHostName = "orvane-session-host";

// Cleaned, symbolic links resolved (when they resolve), absolute.
std::filesystem::path canonicalRuntimePath(const std::filesystem::path& path);

// Both paths, or what kept them from being complete: with "daemon executable
// is not absolute" or a failed executable lookup both are empty; with
// "session host is missing: ..." both are set.
struct TrustedRuntimePaths {
  std::filesystem::path executable;
  std::filesystem::path worker;
  std::optional<Error> error;
};

// For the given executable path (empty: the lookup failed).
TrustedRuntimePaths trustedRuntimePaths(const std::filesystem::path& executable);
// For this process.
TrustedRuntimePaths trustedRuntimePaths();

}  // namespace orvane::taskdaemon

#pragma once
// The install preflight: before the page offers an install or upgrade, what
// the agent's detection says now, which version an install brings, the disk
// space it needs and has, and how the machine's tools stand for the tools
// the agent requires. It installs nothing; failures on the way are recorded
// in the client diagnostics, and only those before any detection output
// exists end the preflight.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/command_replies.h"

namespace orvane::desktop {

class TaskStore;
struct AgentRuntimeProfile;

// The installer's space need when the configuration names none (2 GiB).
inline constexpr std::uint64_t kDefaultInstallSpaceBytes = 2147483648ULL;

// What the preflight reads of the machine; empty members take the real ones
// (the environment report, statvfs of the working folder).
struct PreflightProbes {
  std::function<EnvironmentReport()> buildReport;
  std::function<std::optional<std::uint64_t>()> freeSpace;
};

// The configuration's "/agent/version", else (only when that is absent)
// "/node/version": a text that is not blank, as stored.
std::optional<std::string> preflightTargetVersion(const json::Value& config);
// "/installer/minimumFreeBytes" when a non-negative integer, else 2 GiB.
std::uint64_t preflightSpaceBytes(const json::Value& config);
// "/requirements"' texts trimmed and lower-cased (ASCII), blank and repeated
// ones dropped; then "node" and "npm" when the configuration has "/node".
std::vector<std::string> preflightRequirements(const json::Value& config);
// "runnerKind={}; pathEntries={}" with the entries of `path` (none: 0).
std::string runnerPathSummary(const AgentRuntimeProfile& profile, const std::optional<std::string>& path);

Result<InstallPreflightReply> agentPreflight(TaskStore& store, std::string_view agent, std::string_view platformApiUrl,
                                             const std::optional<std::string>& accessToken,
                                             const PreflightProbes& probes = {});

}  // namespace orvane::desktop

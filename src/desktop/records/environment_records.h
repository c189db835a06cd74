#pragma once
// The environment check's report with its parts, and one agent's installed
// state (AgentSnapshot). Both are written to the page in the direct form and
// kept in the daemon's state in the generic-value form, from where they are
// read back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/record_table.h"

namespace orvane::desktop {

struct EnvironmentTool {
  bool found = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
  bool compatible = false;
  bool operator==(const EnvironmentTool&) const = default;
};

struct RequiredEnvironmentTool {
  std::string id;
  std::string label;
  EnvironmentTool tool;
  bool operator==(const RequiredEnvironmentTool&) const = default;
};

struct EnvironmentConflict {
  std::string code;
  std::string severity;  // "error" or "warning"
  std::vector<std::string> paths;
  std::string message;
  bool operator==(const EnvironmentConflict&) const = default;
};

struct EnvironmentReport {
  EnvironmentTool node;
  EnvironmentTool npm;
  EnvironmentTool python;
  EnvironmentTool uv;
  EnvironmentTool git;
  EnvironmentTool ffmpeg;
  EnvironmentTool ripgrep;
  std::vector<RequiredEnvironmentTool> requiredTools;
  std::string architecture;
  std::uint32_t pathEntries = 0;
  bool pathUsable = false;
  std::optional<std::string> npmPrefix;
  std::vector<EnvironmentConflict> conflicts;
  std::optional<std::uint64_t> diskFreeBytes;
  bool diskCompatible = false;
  bool operator==(const EnvironmentReport&) const = default;
};

struct AgentSnapshot {
  std::string id;
  std::string status;
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::optional<std::string> detail;
  std::optional<std::string> logPath;
  bool operator==(const AgentSnapshot&) const = default;
};

namespace records {

// Their array forms hold exactly every field.
inline constexpr auto kEnvironmentTool = json::record<EnvironmentTool>(
    "EnvironmentTool",
    field("found", &EnvironmentTool::found, kRequired),
    field("version", &EnvironmentTool::version),
    field("path", &EnvironmentTool::path),
    field("compatible", &EnvironmentTool::compatible, kRequired))
    .withLeastElements(4);

inline constexpr auto kRequiredEnvironmentTool = json::record<RequiredEnvironmentTool>(
    "RequiredEnvironmentTool",
    field("id", &RequiredEnvironmentTool::id, kRequired),
    field("label", &RequiredEnvironmentTool::label, kRequired),
    field("tool", &RequiredEnvironmentTool::tool, kEnvironmentTool, kRequired));

inline constexpr auto kEnvironmentConflict = json::record<EnvironmentConflict>(
    "EnvironmentConflict",
    field("code", &EnvironmentConflict::code, kRequired),
    field("severity", &EnvironmentConflict::severity, kRequired),
    field("paths", &EnvironmentConflict::paths, kRequired),
    field("message", &EnvironmentConflict::message, kRequired));

inline constexpr auto kEnvironmentReport = json::record<EnvironmentReport>(
    "EnvironmentReport",
    field("node", &EnvironmentReport::node, kEnvironmentTool, kRequired),
    field("npm", &EnvironmentReport::npm, kEnvironmentTool, kRequired),
    field("python", &EnvironmentReport::python, kEnvironmentTool, kRequired),
    field("uv", &EnvironmentReport::uv, kEnvironmentTool, kRequired),
    field("git", &EnvironmentReport::git, kEnvironmentTool, kRequired),
    field("ffmpeg", &EnvironmentReport::ffmpeg, kEnvironmentTool, kRequired),
    field("ripgrep", &EnvironmentReport::ripgrep, kEnvironmentTool, kRequired),
    field("requiredTools", &EnvironmentReport::requiredTools, kRequiredEnvironmentTool, kRequired),
    field("architecture", &EnvironmentReport::architecture, kRequired),
    field("pathEntries", &EnvironmentReport::pathEntries, kRequired),
    field("pathUsable", &EnvironmentReport::pathUsable, kRequired),
    field("npmPrefix", &EnvironmentReport::npmPrefix),
    field("conflicts", &EnvironmentReport::conflicts, kEnvironmentConflict, kRequired),
    field("diskFreeBytes", &EnvironmentReport::diskFreeBytes),
    field("diskCompatible", &EnvironmentReport::diskCompatible, kRequired))
    .withLeastElements(15);

inline constexpr auto kAgentSnapshot = json::record<AgentSnapshot>(
    "AgentSnapshot",
    field("id", &AgentSnapshot::id, kRequired),
    field("status", &AgentSnapshot::status, kRequired),
    field("version", &AgentSnapshot::version),
    field("path", &AgentSnapshot::path),
    field("detail", &AgentSnapshot::detail),
    field("logPath", &AgentSnapshot::logPath))
    .withLeastElements(6);

}  // namespace records

// The direct form (the reply of `environment_check`) and the generic-value
// form (the copy kept in the daemon's state).
std::string writeEnvironmentReport(const EnvironmentReport& report);
json::Value environmentReportValue(const EnvironmentReport& report);
// The kept copy read back.
Result<EnvironmentReport> decodeEnvironmentReport(const json::Value& value);

std::string writeAgentSnapshot(const AgentSnapshot& snapshot);
// The reply of `agent_status`.
std::string writeAgentSnapshots(const std::vector<AgentSnapshot>& snapshots);
json::Value agentSnapshotValue(const AgentSnapshot& snapshot);
// One element of the snapshot list kept in the daemon's state.
Result<AgentSnapshot> decodeAgentSnapshot(const json::Value& value);

}  // namespace orvane::desktop

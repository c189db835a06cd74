#pragma once
// The records that the desktop's commands hand back to the page, written in
// the direct form: compact, keys in table order, an absent value null unless
// the table leaves the key out while absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/environment_records.h"
#include "desktop/records/record_table.h"
#include "desktop/records/session_record.h"
#include "platform/platform_info.h"

namespace orvane::desktop {

// The answer of the agent and task commands.
struct AgentTaskReply {
  bool ok = false;
  bool done = false;
  std::string message;
  std::optional<std::string> phase;
  std::optional<std::uint8_t> progress;
  std::optional<bool> requiresReboot;
  std::optional<std::string> taskId;
  std::optional<AgentSnapshot> snapshot;
  std::optional<SessionRecord> session;
  std::optional<std::string> launchUrl;
  bool operator==(const AgentTaskReply&) const = default;
};

struct InstallPreflightReply {
  std::string agentId;
  std::string runnerKind;
  bool installed = false;
  std::optional<std::string> currentVersion;
  std::optional<std::string> targetVersion;
  std::optional<std::uint64_t> nodeMinimumMajor;
  std::uint64_t estimatedSpaceBytes = 0;
  std::optional<std::uint64_t> availableSpaceBytes;
  bool diskCompatible = false;
  EnvironmentReport environment;
  std::vector<EnvironmentConflict> conflicts;
  std::vector<RequiredEnvironmentTool> requiredTools;
  bool operator==(const InstallPreflightReply&) const = default;
};

struct HostSystemInfo {
  std::string platform{platform::kPlatformKey};
  std::string osVersion;  // "<major>.<minor>.<build>"
  std::string architecture = "x86_64";
  bool operator==(const HostSystemInfo&) const = default;
};

struct TerminalOption {
  std::string id;
  std::string label;
  bool operator==(const TerminalOption&) const = default;
};

struct TerminalSettings {
  std::string platform;
  std::string selected;
  std::vector<TerminalOption> options;
  bool operator==(const TerminalSettings&) const = default;
};

struct AutoStartSettings {
  bool supported = false;
  bool enabled = false;
  bool operator==(const AutoStartSettings&) const = default;
};

struct DiagnosticsSettings {
  bool enabled = false;
  bool operator==(const DiagnosticsSettings&) const = default;
};

// What desktop_update_info answers.
struct UpdateInfo {
  std::string version;
  std::string platform;
  bool operator==(const UpdateInfo&) const = default;
};

// One message of a running update download.
struct UpdateProgress {
  std::uint64_t downloadedBytes = 0;  // the partial file's size so far
  std::uint64_t totalBytes = 0;       // 0 while the size is unknown
  std::uint64_t sourceIndex = 0;      // the address tried, from 0
  bool operator==(const UpdateProgress&) const = default;
};

struct LocalRuntimeVersions {
  std::string desktopVersion;
  std::optional<std::string> daemonVersion;  // null when no daemon answered with one
  bool operator==(const LocalRuntimeVersions&) const = default;
};

namespace records {

inline constexpr auto kAgentTaskReply = json::record<AgentTaskReply>(
    "AgentTaskReply",
    field("ok", &AgentTaskReply::ok),
    field("done", &AgentTaskReply::done),
    field("message", &AgentTaskReply::message),
    field("phase", &AgentTaskReply::phase, kLeftOutWhenAbsent),
    field("progress", &AgentTaskReply::progress, kLeftOutWhenAbsent),
    field("requiresReboot", &AgentTaskReply::requiresReboot, kLeftOutWhenAbsent),
    field("taskId", &AgentTaskReply::taskId),
    field("snapshot", &AgentTaskReply::snapshot, kAgentSnapshot),
    field("session", &AgentTaskReply::session, kSessionRecord),
    field("launchUrl", &AgentTaskReply::launchUrl, kLeftOutWhenAbsent));

inline constexpr auto kInstallPreflightReply = json::record<InstallPreflightReply>(
    "InstallPreflightReply",
    field("agentId", &InstallPreflightReply::agentId),
    field("runnerKind", &InstallPreflightReply::runnerKind),
    field("installed", &InstallPreflightReply::installed),
    field("currentVersion", &InstallPreflightReply::currentVersion),
    field("targetVersion", &InstallPreflightReply::targetVersion),
    field("nodeMinimumMajor", &InstallPreflightReply::nodeMinimumMajor),
    field("estimatedSpaceBytes", &InstallPreflightReply::estimatedSpaceBytes),
    field("availableSpaceBytes", &InstallPreflightReply::availableSpaceBytes),
    field("diskCompatible", &InstallPreflightReply::diskCompatible),
    field("environment", &InstallPreflightReply::environment, kEnvironmentReport),
    field("conflicts", &InstallPreflightReply::conflicts, kEnvironmentConflict),
    field("requiredTools", &InstallPreflightReply::requiredTools, kRequiredEnvironmentTool));

inline constexpr auto kHostSystemInfo = json::record<HostSystemInfo>(
    "HostSystemInfo",
    field("platform", &HostSystemInfo::platform),
    field("osVersion", &HostSystemInfo::osVersion),
    field("architecture", &HostSystemInfo::architecture));

inline constexpr auto kTerminalOption = json::record<TerminalOption>(
    "TerminalOption", field("id", &TerminalOption::id), field("label", &TerminalOption::label));

inline constexpr auto kTerminalSettings = json::record<TerminalSettings>(
    "TerminalSettings",
    field("platform", &TerminalSettings::platform),
    field("selected", &TerminalSettings::selected),
    field("options", &TerminalSettings::options, kTerminalOption));

inline constexpr auto kAutoStartSettings = json::record<AutoStartSettings>(
    "AutoStartSettings",
    field("supported", &AutoStartSettings::supported),
    field("enabled", &AutoStartSettings::enabled));

inline constexpr auto kDiagnosticsSettings =
    json::record<DiagnosticsSettings>("DiagnosticsSettings", field("enabled", &DiagnosticsSettings::enabled));

inline constexpr auto kLocalRuntimeVersions = json::record<LocalRuntimeVersions>(
    "LocalRuntimeVersions",
    field("desktopVersion", &LocalRuntimeVersions::desktopVersion),
    field("daemonVersion", &LocalRuntimeVersions::daemonVersion));

inline constexpr auto kUpdateInfo = json::record<UpdateInfo>(
    "UpdateInfo", field("version", &UpdateInfo::version), field("platform", &UpdateInfo::platform));

inline constexpr auto kUpdateProgress = json::record<UpdateProgress>(
    "UpdateProgress",
    field("downloadedBytes", &UpdateProgress::downloadedBytes),
    field("totalBytes", &UpdateProgress::totalBytes),
    field("sourceIndex", &UpdateProgress::sourceIndex));

}  // namespace records

std::string writeAgentTaskReply(const AgentTaskReply& reply);
std::string writeInstallPreflightReply(const InstallPreflightReply& reply);
std::string writeHostSystemInfo(const HostSystemInfo& info);
std::string writeTerminalSettings(const TerminalSettings& settings);
std::string writeAutoStartSettings(const AutoStartSettings& settings);
std::string writeDiagnosticsSettings(const DiagnosticsSettings& settings);
std::string writeLocalRuntimeVersions(const LocalRuntimeVersions& versions);

}  // namespace orvane::desktop

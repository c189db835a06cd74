#pragma once
// What the agent program's helper modes print, and the desktop's settings
// file, as the desktop reads them: one detection line, the runtime profile,
// the catalog's agent keys, settings.json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/record_table.h"

namespace orvane::desktop {

// One line of a detection run's output.
struct DetectionOutput {
  std::string status;
  std::optional<std::string> version;
  std::optional<std::string> command;
  std::optional<std::string> path;
  std::optional<std::string> detail;
  std::vector<std::string> probeArgs;
  std::vector<std::string> searchedPaths;
  std::optional<std::string> nodePath;
  std::optional<std::string> npmPath;
  std::optional<std::string> npmPrefix;
  std::optional<std::int32_t> exitCode;
  bool operator==(const DetectionOutput&) const = default;
};

// The `runtime-profile` mode's answer; its full answer has no "configured"
// and so reads as configured.
struct RuntimeProfile {
  bool configured = true;
  std::string runnerKind;
  json::Value capabilities;
  json::Value config;
  std::vector<json::Value> configFiles;
  std::vector<json::Value> scripts;
  std::optional<json::Value> workflow;
  std::optional<std::string> cachePath;
  bool operator==(const RuntimeProfile&) const = default;
};

// settings.json in the desktop's data folder.
struct PersistentSettings {
  bool enabled = true;
  std::optional<std::string> terminalPreference;
  bool operator==(const PersistentSettings&) const = default;
};

// What the desktop keeps of one catalog entry.
struct CatalogAgentKey {
  std::string agentId;
  json::Value capabilities;
  json::Value runtimeSettings;
  bool operator==(const CatalogAgentKey&) const = default;
};

namespace records {

inline constexpr auto kDetectionOutput = json::record<DetectionOutput>(
    "DetectionOutput",
    field("status", &DetectionOutput::status, kRequired),
    field("version", &DetectionOutput::version),
    field("command", &DetectionOutput::command),
    field("path", &DetectionOutput::path),
    field("detail", &DetectionOutput::detail),
    field("probeArgs", &DetectionOutput::probeArgs),
    field("searchedPaths", &DetectionOutput::searchedPaths),
    field("nodePath", &DetectionOutput::nodePath),
    field("npmPath", &DetectionOutput::npmPath),
    field("npmPrefix", &DetectionOutput::npmPrefix),
    field("exitCode", &DetectionOutput::exitCode))
    // The array form names the version too, null or not.
    .withLeastElements(2);

inline constexpr auto kRuntimeProfile = json::record<RuntimeProfile>(
    "RuntimeProfile",
    field("configured", &RuntimeProfile::configured),
    field("runnerKind", &RuntimeProfile::runnerKind),
    field("capabilities", &RuntimeProfile::capabilities),
    field("config", &RuntimeProfile::config),
    field("configFiles", &RuntimeProfile::configFiles),
    field("scripts", &RuntimeProfile::scripts),
    field("workflow", &RuntimeProfile::workflow),
    field("cachePath", &RuntimeProfile::cachePath));

inline constexpr auto kPersistentSettings = json::record<PersistentSettings>(
    "PersistentSettings",
    field("enabled", &PersistentSettings::enabled),
    field("terminalPreference", &PersistentSettings::terminalPreference));

inline constexpr auto kCatalogAgentKey = json::record<CatalogAgentKey>(
    "CatalogAgentKey",
    field("agentId", &CatalogAgentKey::agentId, kRequired),
    field("capabilities", &CatalogAgentKey::capabilities),
    field("runtimeSettings", &CatalogAgentKey::runtimeSettings));

}  // namespace records

// One line of output, its line end removed.
Result<DetectionOutput> decodeDetectionOutput(std::string_view line);
// The mode's whole standard output.
Result<RuntimeProfile> decodeRuntimeProfile(std::string_view output);
// The whole `catalog` output: one array of entries.
Result<std::vector<CatalogAgentKey>> decodeCatalogAgentKeys(std::string_view output);

Result<PersistentSettings> decodePersistentSettings(std::string_view text);
// Both keys in order, indented by two spaces, null when no terminal is chosen.
std::string writePersistentSettings(const PersistentSettings& settings);

}  // namespace orvane::desktop

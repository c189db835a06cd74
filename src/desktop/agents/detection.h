#pragma once
// Whether an agent is installed: its "detect" workflow run through the
// profile mode, turned into an AgentSnapshot; the snapshots of all agents
// kept in the daemon's state under "agent_snapshots", every writer merging
// with mergeAgentSnapshots so that a known "installed" or "not-installed"
// survives failed detections.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/agents/profile_helper.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/records/environment_records.h"
#include "desktop/records/helper_outputs.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::string_view kAgentSnapshotsKey = "agent_snapshots";

// The snapshot of one "detect" run's output (never fails): the last line
// that decodes as a DetectionOutput decides.
AgentSnapshot classifyDetectionOutput(std::string_view agentId, const HelperOutput& output);
// The lines of both outputs that are not detection results, summarized.
std::string summarizeDetectionOutput(const HelperOutput& output);
// The multi-line detail of a failed detection (at most 12000 characters).
std::string describeDetectionFailure(const DetectionOutput& detection, const HelperOutput& output);
// "exit code: <n>" (codes with the top bit set in hexadecimal).
std::string exitStatusText(std::uint32_t code);

// Previous snapshots with blank identifiers dropped, later ones of an
// identifier replacing earlier ones; a new snapshot replaces a stored
// "installed" or "not-installed" only when it is one of those two itself.
// In byte order of the identifiers.
std::vector<AgentSnapshot> mergeAgentSnapshots(const std::vector<AgentSnapshot>& previous,
                                               const std::vector<AgentSnapshot>& updates);

Result<std::vector<AgentSnapshot>> decodeAgentSnapshotList(const json::Value& value);
Result<std::vector<AgentSnapshot>> decodeAgentSnapshotArray(const json::Value& elements);
// {"items": [...], "updatedAt": <millis>}
json::Value agentSnapshotsStateValue(const std::vector<AgentSnapshot>& items, std::uint64_t updatedAtMillis);
// The stored list's items, empty when the key is absent, unreadable or not
// a list of snapshots.
std::vector<AgentSnapshot> storedAgentSnapshots(TaskStore& store);
// Milliseconds since 1970, 0 before.
std::uint64_t unixMillisNow();

// One agent's detection for the status command (never fails: every problem
// is an "error" snapshot, recorded in the client diagnostics).
AgentSnapshot detectAgent(TaskStore& store, std::string_view agentId, std::string_view platformApiUrl,
                          const std::optional<std::string>& accessToken,
                          std::chrono::milliseconds limit = kDetectionLimit);

// One agent's detection, as each worker thread runs it.
using DetectionWorker = std::function<AgentSnapshot(const std::string& agentId)>;

// Every catalog agent detected in parallel, the snapshots in catalog order.
// Fails (recorded) with kPlatformUnavailable or the catalog's error text.
// `limit` bounds each profile run.
Result<std::vector<AgentSnapshot>> detectCatalogAgents(TaskStore& store, std::string_view platformApiUrl,
                                                       const std::optional<std::string>& accessToken,
                                                       std::chrono::milliseconds limit = kDetectionLimit);
// The parallel part alone: one thread per identifier, joined in order; a
// thread that cannot start gives its agent an "error" snapshot, one whose
// worker throws gives none.
std::vector<AgentSnapshot> detectInParallel(const std::vector<std::string>& agentIds, const DetectionWorker& worker);

// The installed-agent check before a session or app start: a stored
// snapshot of the agent decides at once ("not-installed" refuses); without
// one the agent is detected now and the result merged into the stored list.
// Fails with "{display name} 尚未安装，请先完成安装" or the text of preparing
// the profile run; failed state reads, writes and runs let the start go on.
Status refreshAgentSnapshot(TaskStore& store, std::string_view agentId, const AgentRuntimeProfile& profile);

}  // namespace orvane::desktop

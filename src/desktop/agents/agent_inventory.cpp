#include "desktop/agents/agent_inventory.h"

#include "desktop/agents/detection.h"
#include "desktop/agents/environment_report.h"
#include "desktop/daemonclient/daemon_state.h"

namespace orvane::desktop {
namespace {

// The stored list's items when they read as snapshots, whatever their age;
// with `nowMillis` only while fresh.
std::optional<std::vector<AgentSnapshot>> storedList(TaskStore& store, std::optional<std::int64_t> nowMillis) {
  auto stored = readDaemonState(store, kAgentSnapshotsKey);
  if (!stored || !*stored || !(*stored)->is_object()) return std::nullopt;
  const json::Value& value = **stored;
  if (nowMillis && !storedValueFresh(value, *nowMillis)) return std::nullopt;
  const auto items = value.find("items");
  if (items == value.end()) return std::nullopt;
  auto list = decodeAgentSnapshotArray(*items);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace

bool storedValueFresh(const json::Value& stored, std::int64_t nowMillis) {
  const auto stamp = stored.find("updatedAt");
  if (stamp == stored.end() || !stamp->is_number_integer()) return false;
  if (!stamp->is_number_unsigned() && stamp->get<std::int64_t>() < 0) return false;
  return environmentCacheFresh(nowMillis, stamp->get<std::uint64_t>());
}

Result<std::vector<AgentSnapshot>> agentStatus(TaskStore& store, std::string_view platformApiUrl,
                                               const std::optional<std::string>& accessToken, bool force,
                                               const InventorySources& sources) {
  const auto now = [&sources] {
    return sources.nowMillis ? sources.nowMillis() : static_cast<std::int64_t>(unixMillisNow());
  };
  if (!force) {
    if (auto fresh = storedList(store, now())) return std::move(*fresh);
  }
  auto detected = sources.detect ? sources.detect(platformApiUrl, accessToken)
                                 : detectCatalogAgents(store, platformApiUrl, accessToken);
  if (!detected) {
    if (auto stored = storedList(store, std::nullopt)) return std::move(*stored);
    return fail(detected.error());
  }
  std::vector<AgentSnapshot> merged = mergeAgentSnapshots(storedAgentSnapshots(store), *detected);
  const std::int64_t stamp = now();
  (void)writeDaemonState(store, kAgentSnapshotsKey,
                         agentSnapshotsStateValue(merged, stamp < 0 ? 0 : static_cast<std::uint64_t>(stamp)));
  return merged;
}

}  // namespace orvane::desktop

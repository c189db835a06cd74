#include "desktop/records/environment_records.h"

#include "desktop/records/strict_records.h"

namespace orvane::desktop {

std::string writeEnvironmentReport(const EnvironmentReport& report) {
  return strict::writeDirect(report, records::kEnvironmentReport);
}

json::Value environmentReportValue(const EnvironmentReport& report) {
  return strict::genericValue(report, records::kEnvironmentReport);
}

Result<EnvironmentReport> decodeEnvironmentReport(const json::Value& value) {
  return strict::decodeValue<EnvironmentReport>(value, records::kEnvironmentReport);
}

std::string writeAgentSnapshot(const AgentSnapshot& snapshot) {
  return strict::writeDirect(snapshot, records::kAgentSnapshot);
}

std::string writeAgentSnapshots(const std::vector<AgentSnapshot>& snapshots) {
  return strict::writeDirect(snapshots, records::kAgentSnapshot);
}

json::Value agentSnapshotValue(const AgentSnapshot& snapshot) {
  return strict::genericValue(snapshot, records::kAgentSnapshot);
}

Result<AgentSnapshot> decodeAgentSnapshot(const json::Value& value) {
  return strict::decodeValue<AgentSnapshot>(value, records::kAgentSnapshot);
}

}  // namespace orvane::desktop

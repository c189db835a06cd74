#include "desktop/records/command_replies.h"

#include "desktop/records/strict_records.h"

namespace orvane::desktop {

std::string writeAgentTaskReply(const AgentTaskReply& reply) {
  return strict::writeDirect(reply, records::kAgentTaskReply);
}

std::string writeInstallPreflightReply(const InstallPreflightReply& reply) {
  return strict::writeDirect(reply, records::kInstallPreflightReply);
}

std::string writeHostSystemInfo(const HostSystemInfo& info) { return strict::writeDirect(info, records::kHostSystemInfo); }

std::string writeTerminalSettings(const TerminalSettings& settings) {
  return strict::writeDirect(settings, records::kTerminalSettings);
}

std::string writeAutoStartSettings(const AutoStartSettings& settings) {
  return strict::writeDirect(settings, records::kAutoStartSettings);
}

std::string writeDiagnosticsSettings(const DiagnosticsSettings& settings) {
  return strict::writeDirect(settings, records::kDiagnosticsSettings);
}

std::string writeLocalRuntimeVersions(const LocalRuntimeVersions& versions) {
  return strict::writeDirect(versions, records::kLocalRuntimeVersions);
}

}  // namespace orvane::desktop

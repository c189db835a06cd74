#include "desktop/records/daemon_records.h"

#include "desktop/records/strict_records.h"

namespace orvane::desktop {

Result<DaemonResponse> decodeDaemonResponse(std::string_view output) {
  return strict::decode<DaemonResponse>(output, records::kDaemonResponse);
}

std::string writeDaemonTasks(const std::vector<DaemonTask>& tasks) {
  return strict::writeDirect(tasks, records::kDaemonTask);
}

std::string writeDaemonRuntimes(const std::vector<DaemonRuntime>& runtimes) {
  return strict::writeDirect(runtimes, records::kDaemonRuntime);
}

}  // namespace orvane::desktop

#include "desktop/daemonclient/daemon_stop.h"

#include <algorithm>

#include "desktop/daemonclient/daemon_endpoint.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"

namespace orvane::desktop {
namespace {

constexpr std::string_view kAgentProgramPrefix = "orvane-agent";

// The process read through a pidfd, when it is a daemon of the folder.
std::optional<platform::OwnProcess> daemonOfFolder(pid_t pid, std::string_view stateDir) {
  if (pid <= 1) return std::nullopt;
  auto process = platform::inspectOwnProcess(pid);
  if (!process || !isDaemonCommandLine(process->argv, stateDir)) return std::nullopt;
  return process;
}

}  // namespace

bool isDaemonCommandLine(const std::vector<std::string>& argv, std::string_view stateDir) {
  if (argv.size() < 2 || argv[1] != "daemon") return false;
  if (!std::filesystem::path(argv[0]).filename().string().starts_with(kAgentProgramPrefix)) return false;
  const auto flag = std::find(argv.begin() + 2, argv.end(), "--state-dir");
  return flag != argv.end() && flag + 1 != argv.end() && flag[1] == stateDir;
}

bool isRecordedDaemonProcess(pid_t pid, const std::filesystem::path& stateDir) {
  return daemonOfFolder(pid, stateDir.string()).has_value();
}

std::optional<pid_t> findDaemonProcess(const std::filesystem::path& stateDir) {
  const std::string folder = stateDir.string();
  for (const auto& process : platform::listProcesses()) {
    if (process.pid <= 1) continue;
    // The cheap read first; the pidfd-held check only for the few that match.
    auto argv = platform::readProcessArgv(process.pid);
    if (!argv || !isDaemonCommandLine(*argv, folder)) continue;
    if (daemonOfFolder(process.pid, folder)) return process.pid;
  }
  return std::nullopt;
}

void stopRecordedDaemon(const std::filesystem::path& stateDir, std::chrono::milliseconds wait) {
  const std::string folder = stateDir.string();
  pid_t pid = 0;
  std::optional<platform::OwnProcess> daemon;
  if (auto recorded = readEndpointFile(stateDir); recorded && recorded->pid > 1) {
    pid = static_cast<pid_t>(recorded->pid);
    daemon = daemonOfFolder(pid, folder);
  }
  if (!daemon) {
    const auto found = findDaemonProcess(stateDir);
    if (!found) return;
    pid = *found;
    daemon = daemonOfFolder(pid, folder);
    if (!daemon) return;
  }
  // The pidfd was opened before the arguments were read: what is ended is
  // the process that was checked. Whether the kill reported success, the
  // wait below decides.
  (void)platform::killProcessTree(pid, daemon->pidfd.get());
  if (platform::waitPidfdExit(daemon->pidfd.get(), wait)) platform::removeFile(stateDir / kEndpointFile);
}

}  // namespace orvane::desktop

#pragma once
// Finding and ending daemons of this installation's state folder that this
// desktop may not have started. A process counts only when its argument list
// shows the daemon mode on exactly this folder and it runs as this user; it
// is ended through a pidfd opened before its arguments were read, so a
// reused process id is never hit. The daemon is never asked to stop itself.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_info.h"

namespace orvane::desktop {

// argv[0]'s file name begins with "orvane-agent", argv[1] is "daemon", and
// the value after the first "--state-dir" equals `stateDir` byte for byte.
bool isDaemonCommandLine(const std::vector<std::string>& argv, std::string_view stateDir);

// Whether `pid` is now a live daemon of the folder, run by this user.
bool isRecordedDaemonProcess(pid_t pid, const std::filesystem::path& stateDir);

// The first live daemon of the folder in process-table order (ids 0 and 1
// never count).
std::optional<pid_t> findDaemonProcess(const std::filesystem::path& stateDir);

// Ends the tree of the daemon that endpoint.json names when it is one of the
// folder's, else of the first one found; then waits up to `wait` for it to
// be gone (a zombie counts as gone) and only then deletes endpoint.json.
// Ends nothing when no daemon of the folder runs. Reports nothing.
void stopRecordedDaemon(const std::filesystem::path& stateDir, std::chrono::milliseconds wait);

}  // namespace orvane::desktop

#pragma once
// Ending the desktop's children and starting the ones it never waits for.
// Every start here and in helper_process.h first applies the launcher guard
// (ensureLaunchAllowed), so nothing starts while the desktop or the session
// is ending.

#include <chrono>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "platform/process.h"

namespace orvane::desktop {

// Ends `child` (started by this desktop, not yet reaped) and its descendants
// with the platform's tree kill; when that fails, still kills the child
// itself and reports "终止进程树失败：{}". While the desktop is exiting only
// the child is killed: its descendants are left to the system's own end.
// Does not wait for the child.
Status endProcessTree(const platform::ChildProcess& child);

// endProcessTree, then always waits for the child, so it never stays a
// zombie whatever the tree kill reported.
Status terminateProcessTree(platform::ChildProcess& child);

// Waits for `child` on a detached thread ("orvane-reaper"), so it never
// stays a zombie; nothing else touches it afterwards. Throws
// std::system_error when no thread can be started (the child is then given
// back untouched through `child`).
void reapInBackground(platform::ChildProcess& child);

// Starts `command` (prepared whole by the caller) and returns once it runs; a
// thread of its own ("orvane-reaper") waits for it, so it never stays a
// zombie. Failures read "{label}：{reason}": the launch refusal, the start
// error, or "{label}：无法回收子进程：{}" when no thread can be started (the
// program's tree is then ended).
Status spawnReapedProcess(const platform::SpawnOptions& command, std::string_view label);

// spawnReapedProcess that first watches the program for up to `watch`: its
// exit status when it ended by then (a launcher that hands its work on and
// reports a refusal), nullopt while it still runs (it is reaped later).
Result<std::optional<int>> spawnWatchedProcess(const platform::SpawnOptions& command, std::string_view label,
                                               std::chrono::milliseconds watch);

}  // namespace orvane::desktop

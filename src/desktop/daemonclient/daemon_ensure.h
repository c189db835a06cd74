#pragma once
// Making sure a daemon of this installation answers before a request: adopt
// the one that answers (also one an earlier desktop left), give a silent own
// child a short grace, else stop stale daemons of the state folder, start
// one with its log, record it in endpoint.json and probe it until it
// answers. Safe from any number of threads: one ensuring runs at a time.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "desktop/records/daemon_records.h"
#include "platform/process.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::string_view kProbeStateKey = "__orvane_protocol_probe";
inline constexpr std::string_view kDaemonLogFile = "daemon.log";
// A log larger than this is moved to daemon.log.1 before a start.
inline constexpr std::uint64_t kDaemonLogLimit = 8388608;
inline constexpr int kGraceProbes = 20;
inline constexpr int kStartAttempts = 10;
inline constexpr int kReadinessProbes = 41;

// The endpoint once a matching daemon answers there, or the error text for
// the user. Starts the supervisor with the first success.
Result<std::string> ensureTaskDaemon(TaskStore& store);

// Starts `orvane-agent daemon --endpoint E --state-dir D --version V` in a
// session of its own, its output appended to daemon.log (rotated first). The
// desktop never waits for it and never ends it on exit.
Result<platform::ChildProcess> startTaskDaemon(TaskStore& store, std::string_view endpoint,
                                               const std::filesystem::path& stateDir);

// "info" (which must match), "state_get" of the probe key and
// "session_list", in order; on success the daemon is recorded as ready.
bool probeTaskDaemon(TaskStore& store, std::string_view endpoint);

// The reply is of this desktop's version and comes from the agent program
// that this desktop locates, the two real paths compared exactly.
bool daemonReplyMatches(TaskStore& store, const DaemonResponse& info);

// "<startedAt or legacy>:<executable>": equal texts are the same daemon run.
std::string daemonIdentity(const DaemonResponse& info);

}  // namespace orvane::desktop

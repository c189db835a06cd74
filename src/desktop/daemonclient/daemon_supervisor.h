#pragma once
// The thread that watches the daemon after the first successful ensuring:
// every period it decides whether to ask the daemon for its "info", reports
// on standard error when another daemon run answers, and after repeated
// failed answers ends the daemon and starts a new one. It never waits for
// the start lock: a pass that finds it taken is skipped.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::desktop {

class TaskStore;

// A known-ready daemon without an own running child is probed on this pass.
inline constexpr std::uint8_t kAdoptedProbePass = 15;
// Failed probes in a row that restart; more while the own child still runs.
inline constexpr std::uint8_t kRestartFailures = 3;
inline constexpr std::uint8_t kOwnChildRestartFailures = 5;

// Starts the thread once per store; when it cannot start, the next
// successful ensuring tries again.
void startDaemonSupervisor(TaskStore& store);

// What the loop keeps between passes.
struct SupervisorState {
  std::uint8_t readyPasses = 0;
  std::uint8_t failures = 0;
  std::optional<std::string> lastIdentity;
};

// One pass after its pause; false when the loop must end (closing).
bool superviseOnce(TaskStore& store, SupervisorState& state);

}  // namespace orvane::desktop

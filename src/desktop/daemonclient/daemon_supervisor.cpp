#include "desktop/daemonclient/daemon_supervisor.h"

#include <system_error>

#include "desktop/daemonclient/daemon_endpoint.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/exit_flags.h"
#include "platform/thread.h"

namespace orvane::desktop {
namespace {

void addSaturating(std::uint8_t& counter) {
  if (counter < 255) ++counter;
}

enum class ChildState { None, Running, Exited };

ChildState ownChildState(TaskStore& store) {
  auto child = store.daemonChild.lock();
  if (child.broken() || !child->has_value()) return ChildState::None;
  return childHasExited(**child) ? ChildState::Exited : ChildState::Running;
}

// Ends the own child when it is given up, stops the folder's daemon and
// makes one start attempt. False when the desktop closes meanwhile.
bool restart(TaskStore& store, SupervisorState& state, const ResolvedEndpoint& resolved) {
  {
    auto child = store.daemonChild.lock();
    if (child.broken()) return true;
    if (child->has_value()) {
      // The own child gets two more passes before it is given up.
      if (!childHasExited(**child) && state.failures < kOwnChildRestartFailures) return true;
      (void)terminateProcessTree(**child);
      child->reset();
    }
  }
  stopRecordedDaemon(resolved.stateDir, store.wiring().timings.stopWait);
  auto child = store.daemonChild.lock();
  if (child.broken()) return true;
  if (store.closing()) return false;
  if (auto started = startTaskDaemon(store, resolved.endpoint, resolved.stateDir)) {
    if (child->has_value()) releaseDaemonChild(std::move(**child));
    *child = std::move(*started);
    state.failures = 0;
  }
  state.readyPasses = 0;
  return true;
}

void supervise(TaskStore& store) {
  SupervisorState state;
  while (!store.closing() && store.sleepUnlessClosing(store.wiring().timings.supervisorPeriod)) {
    if (!superviseOnce(store, state)) return;
  }
}

}  // namespace

bool superviseOnce(TaskStore& store, SupervisorState& state) {
  if (desktopIsExiting()) return true;
  BreakableLock start(store.startLock, std::try_to_lock);
  if (!start.owns() || start.broken()) return true;
  auto resolved = resolveDaemonEndpoint(store.wiring().dataDirectory);
  if (!resolved) return true;

  if (daemonKnownReady(store, resolved->endpoint)) {
    addSaturating(state.readyPasses);
    if (ownChildState(store) == ChildState::Running || state.readyPasses < kAdoptedProbePass) {
      state.failures = 0;
      return true;
    }
  }

  auto info = runTaskHelper(store, resolved->endpoint, "info");
  if (info && daemonReplyMatches(store, *info)) {
    std::string identity = daemonIdentity(*info);
    if (state.lastIdentity && *state.lastIdentity != identity) {
      store.wiring().reportLine("Orvane daemon identity changed while Desktop is running: " + *state.lastIdentity +
                                " -> " + identity);
    }
    state.lastIdentity = std::move(identity);
    state.readyPasses = 0;
    state.failures = 0;
    return true;
  }
  addSaturating(state.failures);
  state.readyPasses = 0;
  if (state.failures < kRestartFailures) return true;
  return restart(store, state, *resolved);
}

void startDaemonSupervisor(TaskStore& store) {
  if (store.supervisorStarted.exchange(true)) return;
  try {
    store.keepSupervisor(platform::startThread("orvane-daemonsv", [&store] { supervise(store); }));
  } catch (const std::system_error&) {
    // Not started: the next successful ensuring tries again.
    store.supervisorStarted.store(false);
  }
}

}  // namespace orvane::desktop

#pragma once
// The desktop's managed state of its connection to the task daemon: the
// daemon child it started, the daemon it last found ready, and the locks and
// flags that keep command workers, the supervisor and the exit clean-up from
// starting daemons over each other. Created empty at start-up.
//
// Lock order: startLock, then daemonChild, then knownReady. knownReady is
// held only while its record is read or written, never while another lock
// is taken.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "desktop/daemonclient/breakable_mutex.h"
#include "platform/process.h"

namespace orvane::desktop {

class ClientDiagnostics;

// The pauses and periods of ensuring, supervising and stopping.
struct DaemonTimings {
  // After a failed probe of a running child and of a starting daemon.
  std::chrono::milliseconds probePause{50};
  // After a failed start attempt.
  std::chrono::milliseconds startRetryPause{100};
  std::chrono::milliseconds supervisorPeriod{2000};
  // How long a stopped daemon may take to be gone.
  std::chrono::milliseconds stopWait{1500};
};

// Where the daemon client finds what it needs; members left empty take the
// desktop's own (filled in by TaskStore, so wiring() is always complete).
struct DaemonClientWiring {
  // locateAgentProgram()
  std::function<Result<std::filesystem::path>()> locateAgent;
  // dataDirectory()
  std::function<Result<std::filesystem::path>()> dataDirectory;
  // taskActionLimit()
  std::function<std::chrono::milliseconds(std::string_view action)> taskLimit;
  // clientDiagnostics()
  ClientDiagnostics* diagnostics = nullptr;
  // One line (without its line break) for the desktop's standard error.
  std::function<void(std::string_view line)> reportLine;
  DaemonTimings timings;
};

class TaskStore {
 public:
  struct ReadyDaemon {
    std::string endpoint;
    std::string identity;
  };

  explicit TaskStore(DaemonClientWiring wiring = {});
  // Only tests destroy one: marks closing and waits for the supervisor. The
  // daemon child keeps running (a waiting thread reaps it).
  ~TaskStore();
  TaskStore(const TaskStore&) = delete;
  TaskStore& operator=(const TaskStore&) = delete;

  const DaemonClientWiring& wiring() const { return wiring_; }

  // Set by the exit clean-up and never cleared: from then on no daemon is
  // ensured or started and the supervisor stops.
  void markClosing();
  bool closing() const { return closing_.load(); }
  // Sleeps `period` unless closing is (or becomes) set; false when it is.
  bool sleepUnlessClosing(std::chrono::milliseconds period);

  // The daemon this desktop started and has not given up.
  BreakableGuarded<std::optional<platform::ChildProcess>> daemonChild;
  // The endpoint whose daemon last passed the full readiness probe.
  BreakableGuarded<std::optional<ReadyDaemon>> knownReady;
  // Held for a whole ensuring and while a forced restart stops the old
  // daemon; the supervisor only tries it.
  BreakableMutex startLock;
  // Set once, by the first start of the supervisor.
  std::atomic<bool> supervisorStarted{false};

  // The supervisor thread, kept so that a destroyed store can wait for it.
  void keepSupervisor(std::thread thread);

 private:
  DaemonClientWiring wiring_;
  std::atomic<bool> closing_{false};
  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
  std::thread supervisor_;
};

// Whether `endpoint`'s daemon is known ready: a record with an identity for
// that exact endpoint, and this desktop's own child (when it has one) still
// running. False when either lock is broken or the child cannot be asked.
bool daemonKnownReady(TaskStore& store, std::string_view endpoint);

// Records `endpoint`'s daemon as ready (unless the lock is broken).
void rememberReadyDaemon(TaskStore& store, std::string endpoint, std::string identity);

// Clears the record when it names `endpoint` (unless the lock is broken).
void forgetReadyDaemon(TaskStore& store, std::string_view endpoint);

// Gives up a daemon child without ending it: a waiting thread reaps it once
// it ends.
void releaseDaemonChild(platform::ChildProcess child);

// Whether the child has ended, asked without waiting; asking that fails
// counts as ended.
bool childHasExited(platform::ChildProcess& child);

}  // namespace orvane::desktop

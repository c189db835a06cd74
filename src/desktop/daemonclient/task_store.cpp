#include "desktop/daemonclient/task_store.h"

#include <cstdio>
#include <system_error>

#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/task_helper.h"

namespace orvane::desktop {
namespace {

DaemonClientWiring completed(DaemonClientWiring wiring) {
  if (!wiring.locateAgent) wiring.locateAgent = [] { return locateAgentProgram(); };
  if (!wiring.dataDirectory) wiring.dataDirectory = [] { return dataDirectory(); };
  if (!wiring.taskLimit) wiring.taskLimit = taskActionLimit;
  if (wiring.diagnostics == nullptr) wiring.diagnostics = &clientDiagnostics();
  if (!wiring.reportLine) {
    wiring.reportLine = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stderr);
    };
  }
  return wiring;
}

}  // namespace

TaskStore::TaskStore(DaemonClientWiring wiring) : wiring_(completed(std::move(wiring))) {}

TaskStore::~TaskStore() {
  markClosing();
  if (supervisor_.joinable()) supervisor_.join();
  if (auto child = daemonChild.lock(); child->has_value()) {
    releaseDaemonChild(std::move(**child));
    child->reset();
  }
}

void TaskStore::markClosing() {
  {
    const std::lock_guard lock(sleepMu_);
    closing_.store(true);
  }
  sleepCv_.notify_all();
}

bool TaskStore::sleepUnlessClosing(std::chrono::milliseconds period) {
  std::unique_lock lock(sleepMu_);
  return !sleepCv_.wait_for(lock, period, [this] { return closing_.load(); });
}

void TaskStore::keepSupervisor(std::thread thread) { supervisor_ = std::move(thread); }

bool childHasExited(platform::ChildProcess& child) { return child.reaped() || child.tryWait().has_value(); }

bool daemonKnownReady(TaskStore& store, std::string_view endpoint) {
  {
    auto ready = store.knownReady.lock();
    if (ready.broken() || !ready->has_value()) return false;
    if ((*ready)->identity.empty() || (*ready)->endpoint != endpoint) return false;
  }
  auto child = store.daemonChild.lock();
  if (child.broken()) return false;
  if (!child->has_value()) return true;
  return !childHasExited(**child);
}

void rememberReadyDaemon(TaskStore& store, std::string endpoint, std::string identity) {
  auto ready = store.knownReady.lock();
  if (ready.broken()) return;
  *ready = TaskStore::ReadyDaemon{std::move(endpoint), std::move(identity)};
}

void forgetReadyDaemon(TaskStore& store, std::string_view endpoint) {
  auto ready = store.knownReady.lock();
  if (ready.broken()) return;
  if (ready->has_value() && (*ready)->endpoint == endpoint) ready->reset();
}

void releaseDaemonChild(platform::ChildProcess child) {
  if (!child.valid() || child.reaped()) return;
  try {
    reapInBackground(child);
  } catch (const std::system_error&) {
    // Without a thread it stays a zombie once it ends; it is not ended here.
  }
}

}  // namespace orvane::desktop

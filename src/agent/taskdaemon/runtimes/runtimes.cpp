#include "agent/taskdaemon/runtimes/runtimes.h"

#include <climits>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/runtimes/runtime_output.h"
#include "agent/taskdaemon/launcher/launcher.h"
#include "agent/taskdaemon/launcher/runtime_paths.h"
#include "agent/taskdaemon/runtimes/runtime_process.h"
#include "agent/taskdaemon/runtimes/runtime_rules.h"
#include "platform/capped_log.h"
#include "platform/files.h"
#include "common/gofmt.h"
#include "common/ids.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/fd_io.h"
#include "platform/process_info.h"
#include "platform/thread.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far beyond any real wait, and far from overflowing the clock.
constexpr std::int64_t kMaxRuntimeWaitSeconds = 1'000'000'000;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string now() { return timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now()); }

Result<fs::path> daemonExecutable() {
  const TrustedRuntimePaths paths = trustedRuntimePaths();
  if (paths.executable.empty()) return fail(paths.error ? *paths.error : Error("daemon executable is not absolute"));
  return paths.executable;
}

// Background tasks of a runtime are not counted among the daemon's workers:
// runtimes outlive the daemon, and so may their tasks until the process ends.
void startTask(const char* name, std::function<void()> body) {
  try {
    platform::startThread(name, [name, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log::error("Agent runtime task failed", {{"task", name}, {"error", std::string(e.what())}});
      }
    }).detach();
  } catch (const std::system_error& e) {
    log::error("Agent runtime task failed", {{"task", name}, {"error", std::string(e.what())}});
  }
}

// Copies the process's output (one pipe for both streams) until its end or
// until the sink refuses a write.
void copyOutput(int from, const OutputSink& sink) {
  char buffer[32 * 1024];
  while (true) {
    const auto n = platform::readSome(from, buffer);
    if (!n || *n == 0) return;
    if (!sink(std::string_view(buffer, *n))) return;
  }
}

// Ends a process that was started but not kept: the process alone.
void discardProcess(platform::ChildProcess& child, platform::CappedLogFile& log) {
  abandonLaunch(child, false);
  (void)log.close();
}

}  // namespace

std::shared_ptr<Runtimes> Runtimes::create(fs::path stateDir, std::string version,
                                           std::shared_ptr<localstore::Store> store, ExecutableLookup executable) {
  return std::make_shared<Runtimes>(std::move(stateDir), std::move(version), std::move(store), std::move(executable));
}

Runtimes::Runtimes(fs::path stateDir, std::string version, std::shared_ptr<localstore::Store> store,
                   ExecutableLookup executable)
    : stateDir_(std::move(stateDir)),
      version_(std::move(version)),
      store_(std::move(store)),
      executable_(executable ? std::move(executable) : ExecutableLookup(daemonExecutable)) {}

// ------------------------------------------------------------ table helpers

bool Runtimes::aliveLocked(const ManagedRuntime& entry) const {
  if (!entry.verified || entry.record.pid <= 1) return false;
  if (entry.child) return !platform::pidfdExited(entry.child->pidfd());
  if (entry.adopted) return !platform::pidfdExited(entry.adopted->get());
  return entry.record.pid <= INT_MAX && platform::isProcessAlive(static_cast<pid_t>(entry.record.pid));
}

bool Runtimes::ownsLocked(std::string_view agentId, std::string_view instanceId) const {
  const auto it = runtimes_.find(std::string(agentId));
  return it != runtimes_.end() && it->second.instanceID == instanceId && aliveLocked(it->second);
}

Status Runtimes::persistRuntimesLocked() {
  if (closed_) return fail("task daemon is closed");
  json::Value list = json::Value::array();
  for (const auto& [id, entry] : runtimes_) list.push_back(toJson(entry.record));
  return store_->put(kRuntimesKey, list);
}

void Runtimes::setRuntimeStatus(const std::string& agentId, const std::string& instanceId, std::string_view status) {
  const std::lock_guard lock(mu_);
  if (!ownsLocked(agentId, instanceId)) return;
  runtimes_[agentId].record.status = status;
  (void)persistRuntimesLocked();
}

void Runtimes::close() {
  const std::lock_guard lock(mu_);
  closed_ = true;
}

// ------------------------------------------------------------ start

// validate → reserve (the port) → launch → record → watch, with the
// launcher's steps (launcher/launcher.h); a runtime's handshake is its
// readiness wait, which runs once it is recorded.
Result<Runtime> Runtimes::startRuntime(RuntimeSpec spec) {
  spec.agentId = trimmed(spec.agentId);
  if (spec.agentId.empty()) return fail("invalid runtime specification");
  const auto trusted = executable_();
  if (!trusted) return fail(errorf("locate daemon runtime: %w", trusted.error()));
  const auto program = absolutePath(spec.program);
  if (!program || canonicalRuntimePath(*program) != *trusted) return fail("untrusted Agent runtime program");
  if (!isProfileInvocation(spec.args, spec.agentId, {"launchApp"})) {
    return fail("invalid Agent runtime profile invocation");
  }
  std::string& cacheArgument = spec.args[kProfileCacheArgument];
  // A blank argument names no file (not the working folder).
  if (trimmed(cacheArgument).empty()) return fail("invalid Agent runtime cache path");
  const auto cache = profileCacheFile(cacheArgument);
  if (!cache) return fail(cache.error());
  if (!cache->available) return fail("Agent runtime cache is unavailable");
  // The process runs in its own working directory: give it the file that
  // was checked, not a path relative to the daemon's.
  cacheArgument = cache->path.string();
  {
    const std::lock_guard lock(mu_);
    if (const auto it = runtimes_.find(spec.agentId); it != runtimes_.end() && aliveLocked(it->second)) {
      return it->second.record;
    }
  }

  auto reserved = reserveRuntimePort();
  if (!reserved) return fail(errorf("reserve Agent runtime port: %w", reserved.error()));
  if (auto filled = materializeRuntimePort(spec, reserved->port); !filled) return fail(filled.error());
  auto pattern = compileRuntimeURLPattern(spec.urlPattern);
  if (!pattern) return fail(pattern.error());

  const std::string logText = trimmed(spec.logPath);
  const fs::path logPath =
      logText.empty() ? stateDir_ / "runtimes" / (safeRuntimeFileName(spec.agentId) + ".log") : fs::path(logText);
  if (logPath.has_parent_path()) {
    if (auto made = platform::ensureDir(logPath.parent_path(), 0700); !made) {
      return fail(errorf("prepare Agent runtime log: %w", made.error()));
    }
  }
  auto opened = platform::openCappedLog(logPath);
  if (!opened) return fail(errorf("open Agent runtime log: %w", opened.error()));
  const std::shared_ptr<platform::CappedLogFile> log = std::move(*opened);

  const auto instance = ids::newTaskId();
  if (!instance) {
    (void)log->close();
    return fail(errorf("create Agent runtime identity: %w", instance.error()));
  }
  std::vector<std::string> argv{trusted->string()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  argv.insert(argv.end(), {"--runtime-instance", *instance, "--orvane-version", version_});

  const int port = reserved->port;
  // The runtime listens on the port itself: it is freed just before the start.
  reserved->listener = platform::TcpListener();

  LaunchPlan plan;
  plan.spawn.program = trusted->string();
  plan.spawn.args = argv;
  plan.spawn.environment = runtimeEnvironment(platform::currentEnvironment(), spec);
  plan.spawn.workingDir = spec.workingDirectory;
  plan.mergeStderr = true;
  auto launched = launch(plan);
  if (!launched) {
    (void)log->close();
    const Error& error = launched.error().error;
    if (launched.error().step == LaunchStep::outputPipe) {
      return fail(errorf("start Agent runtime: %w", Error::fromErrno(sprintf("pipe: %s", error.message()),
                                                                     error.errnum())));
    }
    return fail(errorf("start Agent runtime: %w", error));
  }
  const std::shared_ptr<platform::ChildProcess> child = launched->child;
  const auto readEnd = std::make_shared<UniqueFd>(std::move(launched->output));

  OutputSink sink = [log](std::string_view bytes) { return log->write(bytes); };
  std::shared_ptr<RuntimeUrlQueue> queue;
  if (*pattern) {
    queue = std::make_shared<RuntimeUrlQueue>();
    auto capture = std::make_shared<RuntimeUrlCapture>(sink, *pattern, queue);
    sink = [capture](std::string_view bytes) { return capture->write(bytes); };
  }
  startTask("rt-output", [readEnd, sink] { copyOutput(readEnd->get(), sink); });

  Runtime record;
  record.agentId = spec.agentId;
  record.status = kRuntimeStarting;
  record.pid = child->pid();
  record.port = port;
  record.instanceId = *instance;
  record.url = spec.url;
  record.healthUrl = spec.healthUrl;
  record.workingDirectory = spec.workingDirectory;
  record.startedAt = now();
  record.logPath = logPath.string();

  {
    std::unique_lock lock(mu_);
    const auto it = runtimes_.find(spec.agentId);
    if (it != runtimes_.end() && aliveLocked(it->second)) {
      const Runtime running = it->second.record;
      lock.unlock();
      discardProcess(*child, *log);
      return running;
    }
    std::optional<ManagedRuntime> previous;
    if (it != runtimes_.end()) previous = std::move(it->second);
    runtimes_[spec.agentId] = ManagedRuntime{record, child, nullptr, *instance, true};
    if (auto persisted = persistRuntimesLocked(); !persisted) {
      if (previous) {
        runtimes_[spec.agentId] = std::move(*previous);
      } else {
        runtimes_.erase(spec.agentId);
      }
      lock.unlock();
      discardProcess(*child, *log);
      return fail(errorf("persist Agent runtime: %w", persisted.error()));
    }
  }

  const auto self = shared_from_this();
  const std::string agentId = spec.agentId;
  startTask("rt-monitor", [self, agentId, instance = *instance, child, log, queue] {
    self->monitorRuntime(agentId, instance, child, [log, queue] {
      (void)log->close();
      if (queue) queue->close();
    });
  });
  const auto limit = std::chrono::seconds(spec.waitSeconds > 0 ? std::min(spec.waitSeconds, kMaxRuntimeWaitSeconds)
                                                                 : kDefaultRuntimeWait.count());
  if (queue) {
    startTask("rt-url-wait", [self, agentId, instance = *instance, port, queue, limit] {
      self->waitForRuntimeURL(agentId, instance, port, queue, limit);
    });
  } else if (!trimmed(spec.healthUrl).empty()) {
    startTask("rt-health-wait", [self, agentId, instance = *instance, healthUrl = spec.healthUrl, limit] {
      self->waitForRuntimeHealth(agentId, instance, healthUrl, limit);
    });
  } else {
    setRuntimeStatus(agentId, *instance, kRuntimeRunning);
  }
  return record;
}

// ------------------------------------------------------------ background tasks

void Runtimes::monitorRuntime(std::string agentId, std::string instanceId,
                              std::shared_ptr<platform::ChildProcess> child, std::function<void()> finished) {
  const auto waited = child->wait();
  finished();
  const std::lock_guard lock(mu_);
  const auto it = runtimes_.find(agentId);
  if (it == runtimes_.end() || it->second.instanceID != instanceId || it->second.record.pid != child->pid()) return;
  ManagedRuntime& entry = it->second;
  entry.child.reset();
  entry.verified = false;
  entry.record.pid = 0;
  entry.record.stoppedAt = now();
  if (entry.record.status == kRuntimeStopping || entry.record.status == kRuntimeStopped) {
    entry.record.status = kRuntimeStopped;
  } else if (!waited || *waited != 0) {
    entry.record.status = kRuntimeFailed;
  } else {
    entry.record.status = kRuntimeExited;
  }
  (void)persistRuntimesLocked();
}

void Runtimes::waitForRuntimeURL(std::string agentId, std::string instanceId, int port,
                                 std::shared_ptr<RuntimeUrlQueue> queue, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  bool deadlinePassed = false;
  auto nextTick = Clock::now() + 1s;
  std::optional<std::string> latest;
  while (true) {
    std::string candidate;
    const auto woke = queue->pop(candidate, deadlinePassed ? nextTick : std::min(nextTick, deadline));
    if (woke == RuntimeUrlQueue::Wait::closed) return;
    if (woke == RuntimeUrlQueue::Wait::item) {
      const std::string url = trimmed(candidate);
      if (!validateCapturedRuntimeURLPort(url, port)) continue;
      {
        const std::lock_guard lock(mu_);
        if (ownsLocked(agentId, instanceId)) {
          runtimes_[agentId].record.url = url;
          (void)persistRuntimesLocked();
        }
      }
      latest = url;
      continue;
    }
    const auto at = Clock::now();
    if (!deadlinePassed && at >= deadline) {
      // The process keeps running; a URL confirmed later still makes it ready.
      deadlinePassed = true;
      setRuntimeStatus(agentId, instanceId, kRuntimeFailed);
    }
    if (at < nextTick) continue;
    nextTick = at + 1s;
    {
      const std::lock_guard lock(mu_);
      if (!ownsLocked(agentId, instanceId)) return;
    }
    if (latest && runtimePortAcceptingConnections(port)) {
      const std::lock_guard lock(mu_);
      if (ownsLocked(agentId, instanceId)) {
        ManagedRuntime& entry = runtimes_[agentId];
        entry.record.url = *latest;
        entry.record.status = kRuntimeReady;
        (void)persistRuntimesLocked();
      }
      return;
    }
  }
}

void Runtimes::waitForRuntimeHealth(std::string agentId, std::string instanceId, std::string healthUrl,
                                    std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    const auto status = runtimeHealthStatus(healthUrl, 1500ms);
    // Any answer short of a server error means the runtime serves.
    if (status && *status >= 200 && *status <= 499) {
      setRuntimeStatus(agentId, instanceId, kRuntimeReady);
      return;
    }
    std::this_thread::sleep_for(300ms);
  }
  setRuntimeStatus(agentId, instanceId, kRuntimeFailed);
}

// ------------------------------------------------------------ status, list, stop

Result<Runtime> Runtimes::runtimeStatus(std::string_view agentId) {
  const std::lock_guard lock(mu_);
  const auto it = runtimes_.find(trimmed(agentId));
  if (it == runtimes_.end()) return fail("Agent runtime not found");
  ManagedRuntime& entry = it->second;
  // A process of this daemon is followed by its monitor, which knows its
  // exit code; only an adopted process's end is noticed here.
  if (!entry.child && entry.verified && entry.record.pid > 0 && !aliveLocked(entry) &&
      entry.record.status != kRuntimeStopped) {
    entry.record.pid = 0;
    entry.record.status = kRuntimeExited;
    entry.record.stoppedAt = now();
    entry.verified = false;
    entry.adopted.reset();
    (void)persistRuntimesLocked();
  }
  return entry.record;
}

std::vector<Runtime> Runtimes::listRuntimes() {
  const std::lock_guard lock(mu_);
  std::vector<Runtime> list;
  for (const auto& [id, entry] : runtimes_) list.push_back(entry.record);  // the map is in byte order
  return list;
}

Result<Runtime> Runtimes::stopRuntime(std::string_view agentIdText) {
  const std::string agentId = trimmed(agentIdText);
  std::shared_ptr<platform::ChildProcess> child;
  UniqueFd verified;
  pid_t pid = 0;
  std::string instanceId;
  {
    const std::lock_guard lock(mu_);
    const auto it = runtimes_.find(agentId);
    if (it == runtimes_.end()) {
      Runtime none;
      none.agentId = agentId;
      none.status = kRuntimeStopped;
      return none;
    }
    ManagedRuntime& entry = it->second;
    instanceId = entry.instanceID;
    entry.record.status = kRuntimeStopping;
    if (entry.child) {
      child = entry.child;
      pid = child->pid();
    } else if (entry.verified && entry.record.pid > 1 && entry.record.pid <= INT_MAX) {
      // Checked again now: the process may have changed since adoption.
      auto identity = inspectRuntimeProcess(static_cast<pid_t>(entry.record.pid), entry.instanceID, version_);
      if (identity.thisVersion) {
        verified = std::move(identity.pidfd);
        pid = static_cast<pid_t>(entry.record.pid);
      }
    }
    if (auto persisted = persistRuntimesLocked(); !persisted) {
      return fail(errorf("persist Agent runtime stop: %w", persisted.error()));
    }
  }

  const int pidfd = child ? child->pidfd() : verified.get();
  if (auto stopped = stopRuntimeProcess(pid, pidfd); !stopped) {
    const std::lock_guard lock(mu_);
    if (const auto it = runtimes_.find(agentId); it != runtimes_.end() && it->second.instanceID == instanceId) {
      it->second.record.status = kRuntimeRunning;
      (void)persistRuntimesLocked();
    }
    return fail(errorf("stop Agent runtime: %w", stopped.error()));
  }

  const std::lock_guard lock(mu_);
  ManagedRuntime& entry = runtimes_[agentId];
  // A new start may have replaced the entry meanwhile; that one stays as it is.
  if (entry.instanceID != instanceId) return entry.record;
  entry.record.status = kRuntimeStopped;
  entry.record.pid = 0;
  entry.record.stoppedAt = now();
  entry.verified = false;
  entry.adopted.reset();
  if (auto persisted = persistRuntimesLocked(); !persisted) {
    return fail(errorf("persist Agent runtime stopped state: %w", persisted.error()));
  }
  return entry.record;
}

void Runtimes::stopAll() {
  std::vector<std::string> ids;
  {
    const std::lock_guard lock(mu_);
    for (const auto& [id, entry] : runtimes_) ids.push_back(id);
  }
  for (const auto& id : ids) {
    if (auto stopped = stopRuntime(id); !stopped) {
      log::warn("could not stop Agent runtime during operating system shutdown",
                {{"agentId", id}, {"error", stopped.error()}});
    }
  }
}

// ------------------------------------------------------------ adoption

Status Runtimes::loadRuntimes() {
  std::vector<Runtime> records;
  auto found = store_->get(kRuntimesKey, [&records](const json::Value& value) -> Status {
    auto list = decodeRuntimeList(value);
    if (!list) return fail(list.error());
    records = std::move(*list);
    return {};
  });
  if (!found) return fail(found.error());
  if (!*found) return {};

  const std::lock_guard lock(mu_);
  for (Runtime& record : records) {
    if (record.agentId.empty()) continue;
    ManagedRuntime entry;
    RuntimeProcessIdentity identity;
    if (record.pid > 1 && record.pid <= INT_MAX) {
      identity = inspectRuntimeProcess(static_cast<pid_t>(record.pid), record.instanceId, version_);
    }
    if (record.pid > 0 && identity.thisVersion) {
      if (record.status != kRuntimeReady) record.status = kRuntimeRunning;
      entry.instanceID = record.instanceId;
      entry.verified = true;
      entry.adopted = std::make_shared<const UniqueFd>(std::move(identity.pidfd));
    } else {
      // This runtime's process, left by a daemon of another version.
      if (identity.anyVersion) (void)stopRuntimeProcess(static_cast<pid_t>(record.pid), identity.pidfd.get());
      if (record.pid > 0 && record.status != kRuntimeStopped && record.status != kRuntimeExited) {
        record.status = kRuntimeInterrupted;
        record.stoppedAt = now();
      }
      record.pid = 0;
    }
    entry.record = std::move(record);
    runtimes_[entry.record.agentId] = std::move(entry);
  }
  return persistRuntimesLocked();
}

}  // namespace orvane::taskdaemon

// Session start: the checks of the start request, the reservation that keeps
// two starts of one session apart, the session host launched beside the
// daemon, its hello line, the record and the waiter that notes the host's end.

#include <exception>
#include <system_error>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/launcher/launcher.h"
#include "agent/taskdaemon/sessions/session_persistence.h"
#include "agent/taskdaemon/sessions/session_rows.h"
#include "agent/taskdaemon/sessions/sessions.h"
#include "common/gofmt.h"
#include "common/ids.h"
#include "common/json_fields.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

// A hello line is a short JSON object; anything longer is not one.
constexpr std::size_t kMaxHelloLine = 64 * 1024;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string now() { return timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now()); }

std::string jsonTexts(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const std::string& item : items) list.push_back(item);
  return json::marshal(list);
}

std::string jsonPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json::Value list = json::Value::array();
  for (const auto& [name, value] : pairs) list.push_back(json::Value::array({name, value}));
  return json::marshal(list);
}

struct Hello {
  std::string address;
  std::string token;
};

constexpr auto kHelloRecord = json::record<Hello>(
    "taskdaemon.sessionHostHello", json::field("address", &Hello::address), json::field("token", &Hello::token));

Result<Hello> decodeHello(std::string_view line) {
  auto value = json::parseFirst(line);
  if (!value) return fail(value.error());
  return json::read(kHelloRecord, *value);
}

// Runs `release` on every way out of a scope.
class OnExit {
 public:
  explicit OnExit(std::function<void()> release) : release_(std::move(release)) {}
  ~OnExit() {
    if (release_) release_();
  }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace

Result<std::function<void()>> Sessions::reserveSessionStart(const SessionSpec& spec) {
  const std::lock_guard lock(mu_);
  if (sessionStarts_.contains(spec.sessionId)) return fail("session is already starting");
  if (const auto found = sessions_.find(spec.sessionId); found != sessions_.end() && found->second.record.live()) {
    return fail("session is already running");
  }
  for (const std::string& nativeId : {trimmed(spec.nativeSessionId), trimmed(spec.candidateNativeSessionId)}) {
    if (nativeSessionOwnedLocked(spec.agentId, nativeId, spec.sessionId)) {
      return fail("该原生会话已在会话列表中或正在导入，请从会话列表打开");
    }
  }
  sessionStarts_.emplace(spec.sessionId, spec);
  if (auto noted = persistSessionStartsLocked(); !noted) {
    sessionStarts_.erase(spec.sessionId);
    return fail(errorf("record session start: %w", noted.error()));
  }
  return std::function<void()>([self = shared_from_this(), id = spec.sessionId] {
    const std::lock_guard lock(self->mu_);
    self->sessionStarts_.erase(id);
    if (auto noted = self->persistSessionStartsLocked(); !noted) {
      log::warn("record session start failed", {{"sessionId", id}, {"error", noted.error()}});
    }
  });
}

// The sessions being started, saved before their hosts are spawned: a
// daemon killed before it saved a session's record leaves the id here, and
// the next daemon ends that session's host (see load).
Status Sessions::persistSessionStartsLocked() {
  json::Value ids = json::Value::array();
  for (const auto& [id, spec] : sessionStarts_) ids.push_back(id);
  return store_->put(kStartingSessionsKey, ids);
}

bool Sessions::nativeSessionOwnedLocked(std::string_view agentId, std::string_view nativeId,
                                      std::string_view leaveOut) const {
  if (nativeId.empty()) return false;
  const auto holds = [nativeId](std::string_view confirmed, std::string_view candidate) {
    return unicode::trimSpace(confirmed) == nativeId || unicode::trimSpace(candidate) == nativeId;
  };
  for (const auto& [id, entry] : sessions_) {
    if (id == leaveOut || entry.record.agentId != agentId) continue;
    if (holds(entry.record.nativeSessionId, entry.record.candidateNativeSessionId)) return true;
  }
  for (const auto& [id, spec] : sessionStarts_) {
    if (id == leaveOut || spec.agentId != agentId) continue;
    if (holds(spec.nativeSessionId, spec.candidateNativeSessionId)) return true;
  }
  return false;
}

// A restarted session keeps the name of its earlier record when the agent
// and the directory are the same; then the recovery index's title of a known
// native session applies.
void Sessions::restoreSessionTitleLocked(Session& record) const {
  if (const auto found = sessions_.find(record.sessionId); found != sessions_.end()) {
    const Session& earlier = found->second.record;
    if (earlier.agentId == record.agentId && sameRecoveryDirectory(earlier.workingDirectory, record.workingDirectory)) {
      record.name = earlier.name;
      record.nameCustomized = earlier.nameCustomized;
    }
  }
  applyIndexedSessionTitleLocked(record);
}

// One transaction for all rows: with many stored sessions, a commit per row
// made every start, stop and rename wait for as many disk flushes.
Status Sessions::persistSessionsLocked() {
  std::vector<localstore::SessionRow> rows;
  rows.reserve(sessions_.size());
  for (const auto& [id, entry] : sessions_) {
    auto row = sessionRow(*store_, entry.record);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
  if (auto stored = store_->upsertSessions(rows); !stored) return fail(stored.error());
  return {};
}

// validate → reserve → launch → handshake → record → watch, with the
// launcher's steps (launcher/launcher.h).
Result<Session> Sessions::startSession(const SessionSpec& request) {
  SessionSpec spec = request;
  spec.sessionId = trimmed(spec.sessionId);
  spec.agentId = trimmed(spec.agentId);
  spec.workerPath = trimmed(spec.workerPath);
  spec.program = trimmed(spec.program);
  if (spec.sessionId.empty() || spec.agentId.empty() || spec.workerPath.empty() || spec.program.empty()) {
    return fail("invalid session specification");
  }

  auto release = reserveSessionStart(spec);
  if (!release) return fail(release.error());
  const OnExit reservation(std::move(*release));

  const TrustedRuntimePaths paths = settings_.runtimePaths ? settings_.runtimePaths() : trustedRuntimePaths();
  if (paths.error) return fail(errorf("locate daemon runtime: %w", *paths.error));

  auto worker = absolutePath(spec.workerPath);
  if (!worker) return fail(errorf("invalid session host path: requested=%q: %w", spec.workerPath, worker.error()));
  if (const fs::path requested = canonicalRuntimePath(*worker); !sameRuntimePath(requested, paths.worker)) {
    return fail(sprintf("untrusted session host path: requested=%q expected=%q daemon=%q", requested.string(),
                        paths.worker.string(), paths.executable.string()));
  }
  auto program = absolutePath(spec.program);
  const fs::path requestedProgram = program ? canonicalRuntimePath(*program) : fs::path(spec.program);
  if (!program || !sameRuntimePath(requestedProgram, paths.executable)) {
    return fail(sprintf("untrusted session program: requested=%q expected=%q daemon=%q", requestedProgram.string(),
                        paths.executable.string(), paths.executable.string()));
  }
  if (!isProfileInvocation(spec.args, spec.agentId, {"start", "resume"})) {
    return fail(sprintf("invalid session profile invocation: args=%q", spec.args));
  }
  auto cache = profileCacheFile(spec.args[kProfileCacheArgument]);
  if (!cache) return fail(cache.error());
  if (!cache->available) return fail(sprintf("Agent runtime cache is unavailable: %s", cache->path.string()));
  const std::string operation = spec.args[4];
  if (operation == "resume" && trimmed(spec.nativeSessionId).empty()) {
    return fail("confirmed native session ID is required for resume");
  }

  auto token = ids::newToken();
  if (!token) return fail(token.error());
  // Native session observation begins before the host starts: the native
  // sessions that exist already are never taken for this one's.
  const bool observe = spec.resumeSupported && operation == "start";
  const std::vector<std::string> baseline = observe ? captureNativeBaseline(spec) : std::vector<std::string>{};
  const std::string observationStartedAt = observe ? now() : std::string();

  LaunchPlan plan;
  plan.spawn.program = paths.worker.string();
  plan.spawn.args = {paths.worker.string(),
                     "--program",
                     paths.executable.string(),
                     "--args",
                     jsonTexts(spec.args),
                     "--remove-env",
                     jsonTexts(spec.removeEnv),
                     "--cols",
                     "120",
                     "--rows",
                     "40",
                     "--session-id",
                     spec.sessionId,
                     "--orvane-version",
                     version_};
  plan.spawn.workingDir = spec.workingDirectory;
  // The token and then the environment's pairs reach the host as the first
  // lines of its standard input, never on its command line, where other
  // local users could read them.
  plan.bootstrap = *token + "\n" + jsonPairs(spec.env) + "\n";
  auto launched = launch(plan);
  if (!launched) {
    const Error& error = launched.error().error;
    switch (launched.error().step) {
      case LaunchStep::outputPipe:
        return fail(errorf("session host stdout pipe: %w", error));
      case LaunchStep::inputPipe:
        return fail(errorf("session host bootstrap pipe: %w", error));
      case LaunchStep::start:
        return fail(errorf("session host process start: %w", error));
      case LaunchStep::bootstrap:
        return fail(errorf("close session profile bootstrap: %w", error));
    }
  }
  const std::shared_ptr<platform::ChildProcess> host = launched->child;

  auto line = readHandshakeLine(launched->output.get(), settings_.hostHelloTimeout, kMaxHelloLine,
                                "session host hello line is too long");
  launched->output.reset();
  if (!line) {
    abandonLaunch(*host, true);
    return fail(errorf("session host not ready: %w", line.error()));
  }
  auto hello = decodeHello(*line);
  if (!hello) {
    abandonLaunch(*host, true);
    return fail(errorf("session host returned invalid endpoint: %w", hello.error()));
  }
  if (hello->address.empty()) {
    abandonLaunch(*host, true);
    return fail("session host returned invalid endpoint");
  }

  const std::string startedAt = now();
  Session record;
  record.sessionId = spec.sessionId;
  record.agentId = spec.agentId;
  record.agentVersion = spec.agentVersion;
  record.name = spec.name;
  record.nameCustomized = spec.nameCustomized;
  record.workingDirectory = spec.workingDirectory;
  record.accountId = spec.accountId;
  record.deviceId = spec.deviceId;
  record.permissionProfile = spec.permissionProfile;
  record.resumeSupported = spec.resumeSupported;
  record.resumeMode = spec.resumeMode;
  record.nativeSessionProfile = spec.nativeSessionProfile;
  record.status = kSessionRunning;
  record.pid = host->pid();
  record.endpoint = hello->address;
  record.token = hello->token.empty() ? *token : hello->token;
  record.startedAt = startedAt;
  record.lastOpenedAt = startedAt;
  record.resumabilityState = kResumabilityUnknown;
  if (!spec.resumeSupported) {
    record.nativeSessionState = kNativeUnavailable;
  } else if (operation == "resume") {
    record.nativeSessionId = trimmed(spec.nativeSessionId);
    record.nativeSessionState = kNativeConfirmed;
    record.resumabilityState = kResumable;
  } else {
    record.nativeSessionId = trimmed(spec.candidateNativeSessionId);
    record.nativeSessionState = record.nativeSessionId.empty() ? kNativePending : kNativeConfirmed;
    record.nativeSessionObservationStartedAt = observationStartedAt;
    record.nativeSessionBaseline = baseline;
  }

  {
    const std::lock_guard lock(mu_);
    restoreSessionTitleLocked(record);
    sessions_.insert_or_assign(record.sessionId, ManagedSession{record, host, {}, {}, {}, std::nullopt});
    if (auto persisted = persistSessionsLocked(); !persisted) {
      log::warn("persist sessions failed", {{"sessionId", record.sessionId}, {"error", persisted.error()}});
    }
  }
  startNativeIdentityObservers(record, true);
  recovery_->queueRefresh(record.agentId);
  try {
    platform::startThread("taskd-session", [self = shared_from_this(), id = record.sessionId, host] {
      self->watchSessionHost(id, host);
    }).detach();
  } catch (const std::system_error& e) {
    // The session runs on; only its end goes unnoticed until a status check.
    log::error("session waiter failed", {{"sessionId", record.sessionId}, {"error", std::string(e.what())}});
  }
  return record;
}

// The host's end: "exited" after a zero status, "failed" otherwise. Only the
// entry that still holds this host changes: a session restarted under the
// same identifier belongs to its new host.
void Sessions::watchSessionHost(const std::string& sessionId, std::shared_ptr<platform::ChildProcess> host) {
  try {
    const Result<int> status = host->wait();
    const bool failed = !status || *status != 0;
    bool ownHost = false;
    {
      const std::lock_guard lock(mu_);
      const auto found = sessions_.find(sessionId);
      ownHost = found != sessions_.end() && found->second.child == host;
    }
    // A session restarted under this identifier settles its own identity.
    if (ownHost) finalizeNativeSessionIdentity(sessionId);
    // Offered once the lock below is released, on every way out.
    struct Refresh {
      RecoveryLookup& recovery;
      std::string agentId;
      ~Refresh() {
        if (!agentId.empty()) recovery.queueRefresh(agentId);
      }
    } refresh{*recovery_, {}};
    const std::lock_guard lock(mu_);
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end() || found->second.child != host) return;
    Session& record = found->second.record;
    refresh.agentId = record.agentId;
    if (record.status == kSessionRunning) {
      record.status = failed ? kSessionFailed : kSessionExited;
      record.stoppedAt = now();
    }
    if (record.nativeSessionState == kNativePending) {
      record.nativeSessionState = kNativeUnavailable;
      record.nativeSessionBaseline.clear();
    }
    if (auto persisted = persistSessionsLocked(); !persisted) {
      log::warn("persist sessions failed", {{"sessionId", sessionId}, {"error", persisted.error()}});
    }
  } catch (const std::exception& e) {
    log::error("session waiter failed", {{"sessionId", sessionId}, {"error", std::string(e.what())}});
  }
}

}  // namespace orvane::taskdaemon

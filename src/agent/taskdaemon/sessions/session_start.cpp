// Session start: the checks of the start request, the reservation that keeps
// two starts of one session apart, the session host launched beside the
// daemon, its hello line, the record and the waiter that notes the host's end.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "agent/taskdaemon/server/server.h"
#include "agent/taskdaemon/sessions/session_actions.h"
#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/process_log.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A hello line is a short JSON object; anything longer is not one.
constexpr std::size_t kMaxHelloLine = 64 * 1024;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string now() { return timefmt::formatRFC3339NanoUTC(std::chrono::system_clock::now()); }

// Go's filepath.Abs: an empty path is the working folder.
Result<fs::path> absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
  if (ec) return fail(Error::pathError("abs", path, ec.value()));
  absolute = absolute.lexically_normal();
  if (std::string text = absolute.string(); text.size() > 1 && text.ends_with('/')) {
    text.pop_back();
    absolute = text;
  }
  return absolute;
}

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

Status profileInvocation(const SessionSpec& spec) {
  const std::vector<std::string>& a = spec.args;
  const bool valid = a.size() == 7 && a[0] == "profile" && a[1] == "--agent" && a[2] == spec.agentId &&
                     a[3] == "--operation" && (a[4] == "start" || a[4] == "resume") && a[5] == "--cache-file";
  if (!valid) return fail(sprintf("invalid session profile invocation: args=%q", a));
  return {};
}

Status runtimeCacheAvailable(const std::string& cacheArg) {
  auto cache = absolutePath(trimmed(cacheArg));
  if (!cache || !cache->is_absolute()) return fail("invalid Agent runtime cache path");
  struct stat info{};
  if (::stat(cache->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(sprintf("Agent runtime cache is unavailable: %s", cache->string()));
  }
  return {};
}

// Kills the host and whatever it started, then reaps it; both results are
// ignored (the start has already failed).
void terminateUnreadySessionHost(platform::ChildProcess& host) {
  if (!host.valid()) return;
  (void)platform::killProcessTree(host.pid(), host.pidfd());
  (void)host.kill(SIGKILL);
  (void)host.wait();
}

// The host's standard output up to and including its first line feed.
Result<std::string> readHelloLine(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  char buffer[4096];
  while (line.find('\n') == std::string::npos) {
    if (line.size() > kMaxHelloLine) return fail("session host hello line is too long");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(sprintf("no answer within %s", timefmt::formatGoDuration(limit)));
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
    if (n < 0 && errno != EINTR) return fail(Error::fromErrno("poll session host stdout", errno));
    if (n <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(Error::fromErrno("read session host stdout", errno));
    }
    if (got == 0) return fail(line.empty() ? errEOF() : errUnexpectedEOF());
    line.append(buffer, static_cast<std::size_t>(got));
  }
  line.resize(line.find('\n') + 1);
  return line;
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

Result<std::function<void()>> Server::reserveSessionStart(const SessionSpec& spec) {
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
  return std::function<void()>([self = shared_from_this(), id = spec.sessionId] {
    const std::lock_guard lock(self->mu_);
    self->sessionStarts_.erase(id);
  });
}

bool Server::nativeSessionOwnedLocked(std::string_view agentId, std::string_view nativeId,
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
void Server::restoreSessionTitleLocked(Session& record) const {
  if (const auto found = sessions_.find(record.sessionId); found != sessions_.end()) {
    const Session& earlier = found->second.record;
    if (earlier.agentId == record.agentId && sameRecoveryDirectory(earlier.workingDirectory, record.workingDirectory)) {
      record.name = earlier.name;
      record.nameCustomized = earlier.nameCustomized;
    }
  }
  applyIndexedSessionTitleLocked(record);
}

Status Server::persistSessionsLocked() {
  for (const auto& [id, entry] : sessions_) {
    auto row = sessionRow(*stateDB_, entry.record);
    if (!row) return fail(row.error());
    if (auto stored = stateDB_->upsertSession(*row); !stored) return fail(stored.error());
  }
  return {};
}

Result<Session> Server::startSession(const SessionSpec& request) {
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

  const TrustedRuntimePaths paths = options_.sessions.runtimePaths ? options_.sessions.runtimePaths()
                                                                   : trustedRuntimePaths();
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
  if (auto invocation = profileInvocation(spec); !invocation) return fail(invocation.error());
  if (auto cache = runtimeCacheAvailable(spec.args[6]); !cache) return fail(cache.error());
  const std::string operation = spec.args[4];
  if (operation == "resume" && trimmed(spec.nativeSessionId).empty()) {
    return fail("confirmed native session ID is required for resume");
  }

  auto token = randomSessionToken();
  if (!token) return fail(token.error());
  // The token reaches the host as the first line of its standard input,
  // never on its command line, where other local users could read it.
  const std::vector<std::string> argv = {paths.worker.string(),
                                         "--program",
                                         paths.executable.string(),
                                         "--args",
                                         jsonTexts(spec.args),
                                         "--env",
                                         jsonPairs(spec.env),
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

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    return fail(errorf("session host stdout pipe: %w", Error::fromErrno(std::strerror(errno), errno)));
  }
  UniqueFd stdoutRead(out[0]);
  UniqueFd stdoutWrite(out[1]);
  // A socket pair rather than a pipe: writing to a host that has already
  // ended must fail, not raise SIGPIPE.
  int in[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    return fail(errorf("session host bootstrap pipe: %w", Error::fromErrno(std::strerror(errno), errno)));
  }
  UniqueFd stdinWrite(in[0]);
  UniqueFd stdinRead(in[1]);

  // Native session observation begins before the host starts: the native
  // sessions that exist already are never taken for this one's.
  const bool observe = spec.resumeSupported && operation == "start";
  const std::vector<std::string> baseline = observe ? captureNativeBaseline(spec) : std::vector<std::string>{};
  const std::string observationStartedAt = observe ? now() : std::string();

  platform::SpawnOptions launch;
  launch.program = paths.worker.string();
  launch.args = argv;
  launch.workingDir = spec.workingDirectory;
  launch.stdinFd = stdinRead.get();
  launch.stdoutFd = stdoutWrite.get();
  launch.newSession = true;
  auto started = platform::spawnProcess(launch);
  if (!started) return fail(errorf("session host process start: %w", started.error()));
  auto host = std::make_shared<platform::ChildProcess>(std::move(*started));
  stdinRead.reset();
  stdoutWrite.reset();

  const std::string tokenLine = *token + "\n";
  const ssize_t sent = ::send(stdinWrite.get(), tokenLine.data(), tokenLine.size(), MSG_NOSIGNAL);
  const int sendErr = errno;
  if (sent != static_cast<ssize_t>(tokenLine.size()) || ::close(stdinWrite.release()) != 0) {
    const int err = sent < 0 ? sendErr : errno;
    terminateUnreadySessionHost(*host);
    return fail(errorf("close session profile bootstrap: %w", Error::fromErrno(std::strerror(err), err)));
  }

  auto line = readHelloLine(stdoutRead.get(), options_.sessions.hostHelloTimeout);
  stdoutRead.reset();
  if (!line) {
    terminateUnreadySessionHost(*host);
    return fail(errorf("session host not ready: %w", line.error()));
  }
  auto hello = decodeHello(*line);
  if (!hello) {
    terminateUnreadySessionHost(*host);
    return fail(errorf("session host returned invalid endpoint: %w", hello.error()));
  }
  if (hello->address.empty()) {
    terminateUnreadySessionHost(*host);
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
    sessions_.insert_or_assign(record.sessionId, managedSession{record, host, {}, {}, {}, std::nullopt});
    if (auto persisted = persistSessionsLocked(); !persisted) {
      log::warn("persist sessions failed", {{"sessionId", record.sessionId}, {"error", persisted.error()}});
    }
  }
  startNativeIdentityObservers(record);
  queueRecoveryRefresh(record.agentId);
  try {
    std::thread([self = shared_from_this(), id = record.sessionId, host] {
      pthread_setname_np(pthread_self(), "taskd-session");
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
void Server::watchSessionHost(const std::string& sessionId, std::shared_ptr<platform::ChildProcess> host) {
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
      Server* server;
      std::string agentId;
      ~Refresh() {
        if (!agentId.empty()) server->queueRecoveryRefresh(agentId);
      }
    } refresh{this, {}};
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

Response sessionStartAction(Server& server, RoutingService&, const Request& request) {
  if (!request.session) return Response::failure("session is required");
  auto spec = decodeSessionSpec(*request.session);
  if (!spec) return Response::failure(sprintf("invalid request: %v", spec.error()));
  auto session = server.startSession(*spec);
  if (!session) return Response::failure(session.error().message());
  Response reply = Response::success();
  reply.session = toJson(*session);
  return reply;
}

}  // namespace orvane::taskdaemon

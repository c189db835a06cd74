#pragma once
// The task daemon: its state, the serving loop on the local endpoint (one
// worker thread per connection, one request and one reply each) and the
// action dispatch.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/core/neighbours.h"
#include "agent/taskdaemon/recovery/recovery_records.h"
#include "agent/taskdaemon/runtimes/runtimes.h"
#include "agent/taskdaemon/ipc/session_host_client.h"
#include "agent/taskdaemon/sessions/session_listing.h"
#include "agent/taskdaemon/ipc/task_record.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/unique_fd.h"
#include "platform/local_socket.h"

namespace orvane::taskdaemon {

inline constexpr std::string_view kDefaultVersion = "0.2.152";

class PackageRegistrar;
struct ContinuationFiles;

struct ServerOptions {
  // How long after accepting a connection its request must have arrived.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
  // The API routing; the stand-in of neighbours.h when empty.
  RoutingFactory routing;
  // How session hosts are started.
  SessionSettings sessions;
  // Registers cached packages for the ChatGPT install continuation; this
  // system's registrar when empty.
  std::shared_ptr<PackageRegistrar> registrar;
};

// Counts background workers that Close waits for.
class WaitGroup {
 public:
  void add();
  void done();
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  std::size_t count_ = 0;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Creates the state folder, cleans old logs, opens state.db and loads the
  // stored state. No runner means the job runner; an empty version "0.2.152".
  static Result<std::shared_ptr<Server>> newWithVersion(const std::filesystem::path& stateDir, Runner runner,
                                                        std::string version, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Takes the endpoint, then serves on it (below). A failure to take it is
  // returned at once and nothing else is started.
  Status serve(const Context& ctx, std::string_view endpoint);
  // Serves on an endpoint already taken, until ctx ends or a "shutdown"
  // request has been answered (no error then), or until accepting fails.
  // Closes the server and then the listener on every return.
  Status serve(const Context& ctx, platform::LocalListener listener);
  // Stops the background work and closes state.db; only the first call acts.
  Status close();

  // One request → one reply; never fails itself.
  Response handle(const Request& request);

  const std::filesystem::path& stateDir() const { return stateDir_; }
  const std::string& version() const { return version_; }
  const std::string& startedAt() const { return startedAt_; }

  // Terminal sessions (session_start.cpp, session_control.cpp,
  // session_stream.cpp).
  // Starts a session host for the requested session and records it as running.
  Result<Session> startSession(const SessionSpec& spec);
  // The session as answers show it (with its control lease), or "session
  // not found".
  Result<Session> rawSession(std::string_view sessionId);
  // Makes the attachment the controller of a running session; a lease of
  // zero or less has no deadline.
  Result<Session> acquireSessionControl(std::string_view sessionId, std::string_view attachmentId,
                                        std::string_view kind, std::chrono::milliseconds lease);
  // Clears the controller when it is this attachment.
  Result<Session> releaseSessionControl(std::string_view sessionId, std::string_view attachmentId);
  // Whether the attachment holds a lease that has not expired.
  bool sessionControlOwned(std::string_view sessionId, std::string_view attachmentId);
  // A running session becomes "exited" (its host reported the program's end).
  void markSessionExited(std::string_view sessionId);
  // "session_attach": one POLL of the session's host.
  Result<PollReply> pollSession(std::string_view sessionId, std::uint64_t cursor);
  // "session_stream": writes its replies and the relayed bytes on the IPC
  // connection, which the caller closes once this returns.
  void streamSession(std::string_view sessionId, std::string_view attachmentId, std::string_view kind,
                     int connection);

  // Session control, input and listing (session_leases.cpp, session_io.cpp,
  // session_listing.cpp).
  // Renews the holder's lease; an expired one is cleared and refused.
  Result<Session> heartbeatSessionControl(std::string_view sessionId, std::string_view attachmentId,
                                          std::chrono::milliseconds lease);
  // A running session whose host answers a snapshot.
  Result<Session> sessionAttachInfo(std::string_view sessionId);
  // One batch of input (standard base64) from the controlling attachment.
  Status writeSession(std::string_view sessionId, std::string_view attachmentId, std::string_view data);
  Status resizeSession(std::string_view sessionId, std::uint16_t cols, std::uint16_t rows);
  // Ends the session's host and its process tree; the record after the stop.
  Result<Session> stopSession(std::string_view sessionId);
  // Every session, newest activity first.
  std::vector<Session> listSessions();
  SessionPage listSessionsPage(std::int64_t offset, std::string_view cursorKey, std::int64_t pageSize,
                               std::string_view query);
  // The session; a running one whose host is gone becomes "exited".
  Result<Session> sessionStatus(std::string_view sessionId);
  Result<Session> renameSession(std::string_view sessionId, std::string_view name);

  // Native session identity (session_identity.cpp). True when the session
  // is "confirmed" at the end.
  bool resolveCandidateNativeSessionID(std::string_view sessionId);
  // Settles a pending identity once the session has ended.
  void finalizeNativeSessionIdentity(std::string_view sessionId);

  // The session recovery index (recovery_refresh.cpp).
  // Offers the agent to the refresh queue without waiting; a full queue
  // drops the request.
  void queueRecoveryRefresh(std::string_view agentId);
  Status refreshSessionRecoveryIndex(std::string_view agentId);
  // "session_recovery_index": the agent's importable native sessions.
  Result<std::vector<RecoveryCandidate>> sessionRecoveryIndex(std::string_view agentId, std::string_view directory);
  // "session_bind_native_id": an indexed native session for a session that
  // is neither running nor stopping.
  Result<Session> bindNativeSessionID(std::string_view sessionId, std::string_view nativeSessionId);

  // Install tasks (tasks.cpp, task_log.cpp, chatgpt_install.cpp).
  Result<Task> submit(JobRequest job);
  // Asks a live task to stop and waits up to 15 s for its end; a task that
  // is not live comes back unchanged.
  Result<Task> cancel(const std::string& id);
  std::optional<Task> task(const std::string& id);
  // Every task, newest first.
  std::vector<Task> list();
  // The agent's running or cancelling task, or empty. The caller holds the
  // server lock (the routing refuses to change an agent that has one).
  std::string activeTaskForAgentLocked(std::string_view agentId) const;
  // The tail of the task's log (the "log" action).
  Result<std::string> taskLog(const std::string& id);
  // Moves a ChatGPT install waiting for a restart back to running and starts
  // the registration of its cached package.
  Result<Task> continueChatGPTInstall(const std::string& id);

 private:
  Server(std::filesystem::path stateDir, Runner runner, std::string version, ServerOptions options,
         std::unique_ptr<localstore::Store> store);

  Status loadStoredState();
  void serveConnection(UniqueFd connection);
  void serveStream(int connection, const Request& request);
  void startWorker(std::function<void()> body);

  // Terminal sessions; sessions_ and sessionStarts_ are guarded by mu_.
  Result<std::function<void()>> reserveSessionStart(const SessionSpec& spec);
  bool nativeSessionOwnedLocked(std::string_view agentId, std::string_view nativeId,
                                std::string_view leaveOut) const;
  void restoreSessionTitleLocked(Session& record) const;
  Status persistSessionsLocked();
  void watchSessionHost(const std::string& sessionId, std::shared_ptr<platform::ChildProcess> host);
  // Session persistence across restarts (session_persistence.cpp).
  Status loadSessions();
  void reconcileLoadedSession(const std::string& sessionId);
  void rehydrateLoadedNativeSession(const std::string& sessionId);
  void watchAdoptedSessionHost(const std::string& sessionId, std::shared_ptr<const UniqueFd> host);
  void captureNativeSessionID(std::string_view sessionId, std::string_view output);
  // The identity observers of a new session (session_identity.cpp).
  static std::vector<std::string> captureNativeBaseline(const SessionSpec& spec);
  // Both identity observers, and for a new "codex" session (not an adopted
  // one) the Codex app-server observer; each on a counted worker.
  void startNativeIdentityObservers(const Session& record, bool codexObserver = true);
  void observeNativeSessionID(const std::string& sessionId);
  void observeDurableNativeSessionID(const std::string& sessionId);
  // The recovery index (recovery_refresh.cpp); recoveryIndex_ is guarded by mu_.
  Status loadRecoveryIndex();
  void runRecoveryRefresh(const Context& ctx, std::chrono::steady_clock::duration period = kRecoveryRefreshPeriod);
  std::set<std::string, std::less<>> ownedNativeIDsLocked(std::string_view agentId, bool withStarts) const;
  void applyIndexedSessionTitleLocked(Session& record) const;
  std::chrono::steady_clock::time_point leaseNow() const;

  // Install tasks; tasks_ and cancels_ are guarded by mu_.
  Status load();
  void run(const Context& ctx, const std::filesystem::path& logPath, JobRequest job);
  void settle(const Context& ctx, const std::string& id, const std::string& operation, const JobOutcome& outcome,
              const log::StructuredLogger& logger);
  void updatePhase(const std::string& id, std::string_view phase, std::string_view message);
  void finish(const std::string& id, std::string_view status, std::string_view message,
              std::optional<bool> reboot = std::nullopt);
  void continueChatGPT(const Context& ctx, const Task& task, const ContinuationFiles& files,
                       PackageRegistrar& registrar);
  std::vector<Task> listLocked() const;
  Status persistLocked();
  std::filesystem::path statePath() const;

  Response info() const;
  Response stateGet(const Request& request);
  Response statePut(const Request& request);
  Response catalogRefresh(const Request& request);
  // The runtime_ actions (runtime_actions.cpp).
  Response runtimeAction(const Request& request);

  // The two keys whose values live in tables of their own.
  Result<std::optional<json::Value>> getStructuredState(std::string_view key);
  Result<bool> putStructuredState(std::string_view key, const json::Value& value);

  const std::filesystem::path stateDir_;
  const std::string version_;
  const std::string startedAt_;
  const Runner runner_;
  const ServerOptions options_;

  std::mutex mu_;  // guards the members below it
  std::optional<Context> catalogCtx_;
  std::optional<Context> recoveryCtx_;
  bool osShutdown_ = false;
  std::map<std::string, managedSession, std::less<>> sessions_;
  // The specs of the session starts in progress.
  std::map<std::string, SessionSpec, std::less<>> sessionStarts_;
  // Pidfds of the running hosts adopted from an earlier daemon (they have
  // no child handle), by session id.
  std::map<std::string, std::shared_ptr<const UniqueFd>, std::less<>> adoptedSessionHosts_;
  std::map<std::string, Task> tasks_;
  // The cancel handle of each running task and continuation.
  std::map<std::string, Context> cancels_;

  RecoveryIndex recoveryIndex_;
  std::string storedRecoveryIndexText_;  // what state.db holds, to skip unchanged writes
  RecoveryRefreshQueue recoveryRefresh_;
  // Ends the session observers when the daemon closes.
  const Context sessionWorkers_ = Context::withCancel(Context::background());

  const std::unique_ptr<localstore::Store> stateDB_;
  const std::unique_ptr<RoutingService> routing_;
  WaitGroup workers_;

  std::once_flag closeOnce_;
  Status closeResult_;
  // Ends once a "shutdown" request has been answered.
  const Context shutdown_;
  // Ends at close: the watchers of adopted hosts and the waits of the
  // session load's tasks.
  const Context sessionLoadCtx_ = Context::withCancel(Context::background());
  // The app runtimes, under a lock of their own; state.db is open by now.
  const std::shared_ptr<Runtimes> runtimes_ = Runtimes::create(stateDir_, version_, *stateDB_);
};

// Removes up to four levels of {"key": <key>, "value": ...} wrapping from a
// state value.
json::Value unwrapStateEnvelope(std::string_view key, json::Value value);

}  // namespace orvane::taskdaemon

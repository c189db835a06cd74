#pragma once
// Terminal sessions: the service that starts session hosts, keeps their
// records (state.db's sessions table) and control leases, relays their
// terminals, follows the agents' native session identity and adopts the
// hosts that an earlier daemon left running. Its own lock guards its state;
// it calls the recovery index while holding it (see the lock order in
// server/server.h), never the other way round.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/taskdaemon/core/action_table.h"
#include "agent/taskdaemon/core/workers.h"
#include "agent/taskdaemon/ipc/session_host_client.h"
#include "agent/taskdaemon/ipc/session_record.h"
#include "agent/taskdaemon/launcher/runtime_paths.h"
#include "agent/taskdaemon/recovery/recovery_index.h"
#include "agent/taskdaemon/sessions/session_entry.h"
#include "agent/taskdaemon/sessions/session_listing.h"
#include "common/context.h"
#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane::localstore {
class Store;
}
namespace orvane::taskdaemon {

// How the daemon starts session hosts.
struct SessionSettings {
  // How long a started host has to write its hello line.
  std::chrono::milliseconds hostHelloTimeout = std::chrono::seconds(15);
  // The daemon executable and the host beside it; empty: this process's.
  std::function<TrustedRuntimePaths()> runtimePaths;
  // The clock of the control leases; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> leaseClock;
};

class Sessions : public std::enable_shared_from_this<Sessions>, public SessionDirectory {
 public:
  // `store` holds the sessions table; `version` marks the hosts this daemon
  // starts and adopts.
  static std::shared_ptr<Sessions> create(std::shared_ptr<localstore::Store> store, std::string version,
                                          SessionSettings settings, std::shared_ptr<RecoveryLookup> recovery,
                                          std::shared_ptr<Workers> workers);
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // Reads the stored sessions back, adopts the hosts of this version that
  // still run and starts their checks (session_persistence.cpp).
  Status load();
  // The session_ actions but session_recovery_index (session_actions.cpp).
  void registerActions(ActionTable& table);
  // Ends the observers and the watchers of adopted hosts; closing the
  // daemon waits for them through the workers.
  void cancelWorkers();
  // Stops every live session (the "shutdown" action's end); failures are
  // logged.
  void stopLiveSessions();

  // Start (session_start.cpp).
  // Starts a session host for the requested session and records it as running.
  Result<Session> startSession(const SessionSpec& spec);

  // Control leases (session_control.cpp).
  // The session as answers show it (with its control lease), or "session
  // not found".
  Result<Session> rawSession(std::string_view sessionId);
  // Makes the attachment the controller of a running session; a lease of
  // zero or less has no deadline.
  Result<Session> acquireSessionControl(std::string_view sessionId, std::string_view attachmentId,
                                        std::string_view kind, std::chrono::milliseconds lease);
  // Renews the holder's lease; an expired one is cleared and refused.
  Result<Session> heartbeatSessionControl(std::string_view sessionId, std::string_view attachmentId,
                                          std::chrono::milliseconds lease);
  // Clears the controller when it is this attachment.
  Result<Session> releaseSessionControl(std::string_view sessionId, std::string_view attachmentId);
  // Whether the attachment holds a lease that has not expired.
  bool sessionControlOwned(std::string_view sessionId, std::string_view attachmentId);
  // A running session whose host answers a snapshot.
  Result<Session> sessionAttachInfo(std::string_view sessionId);
  // A running session becomes "exited" (its host reported the program's end).
  void markSessionExited(std::string_view sessionId);

  // Input, resize and stop (session_io.cpp).
  // One batch of input (standard base64) from the controlling attachment.
  Status writeSession(std::string_view sessionId, std::string_view attachmentId, std::string_view data);
  Status resizeSession(std::string_view sessionId, std::uint16_t cols, std::uint16_t rows);
  // Ends the session's host and its process tree; the record after the stop.
  Result<Session> stopSession(std::string_view sessionId);

  // Terminal output (session_stream.cpp).
  // "session_attach": one POLL of the session's host.
  Result<PollReply> pollSession(std::string_view sessionId, std::uint64_t cursor);
  // "session_stream": writes its replies and the relayed bytes on the IPC
  // connection, which the caller closes once this returns.
  void streamSession(std::string_view sessionId, std::string_view attachmentId, std::string_view kind,
                     int connection);

  // Listing, status and rename (session_listing.cpp).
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
  // "session_bind_native_id": an indexed native session for a session that
  // is neither running nor stopping.
  Result<Session> bindNativeSessionID(std::string_view sessionId, std::string_view nativeSessionId);

  // What the recovery index asks of the sessions (session_identity.cpp).
  NativeIdSet ownedNativeIds(std::string_view agentId, bool withStarts) override;
  Status applyRecoveryRefresh(std::string_view agentId, const NativeIdSet& resumable) override;

  Sessions(std::shared_ptr<localstore::Store> store, std::string version, SessionSettings settings,
           std::shared_ptr<RecoveryLookup> recovery, std::shared_ptr<Workers> workers);

 private:
  std::chrono::steady_clock::time_point leaseNow() const;
  void startWorker(std::string name, std::function<void()> body);

  // Start.
  Result<std::function<void()>> reserveSessionStart(const SessionSpec& spec);
  bool nativeSessionOwnedLocked(std::string_view agentId, std::string_view nativeId,
                                std::string_view leaveOut) const;
  void restoreSessionTitleLocked(Session& record) const;
  void applyIndexedSessionTitleLocked(Session& record) const;
  Status persistSessionsLocked();
  void watchSessionHost(const std::string& sessionId, std::shared_ptr<platform::ChildProcess> host);

  // Persistence across restarts.
  void reconcileLoadedSession(const std::string& sessionId);
  void rehydrateLoadedNativeSession(const std::string& sessionId);
  void watchAdoptedSessionHost(const std::string& sessionId, std::shared_ptr<const UniqueFd> host);

  // Identity.
  void captureNativeSessionID(std::string_view sessionId, std::string_view output);
  static std::vector<std::string> captureNativeBaseline(const SessionSpec& spec);
  // Both identity observers, and for a new "codex" session (not an adopted
  // one) the Codex app-server observer; each on a counted worker.
  void startNativeIdentityObservers(const Session& record, bool startedHere);
  void observeNativeSessionID(const std::string& sessionId);
  bool followHostOutput(const std::string& sessionId, const Session& record, const std::function<bool()>& following);
  void observeDurableNativeSessionID(const std::string& sessionId);

  const std::shared_ptr<localstore::Store> store_;
  const std::string version_;
  const SessionSettings settings_;
  const std::shared_ptr<RecoveryLookup> recovery_;
  const std::shared_ptr<Workers> workers_;

  std::mutex mu_;  // guards the members below it
  SessionMap sessions_;
  // What each session start in progress was asked to run.
  std::map<std::string, SessionSpec, std::less<>> sessionStarts_;
  Status persistSessionStartsLocked();
  // Pidfds of the running hosts adopted from an earlier daemon (they have
  // no child handle), by session id.
  std::map<std::string, std::shared_ptr<const UniqueFd>, std::less<>> adoptedSessionHosts_;

  // Ends the session observers when the daemon closes.
  const Context sessionWorkers_ = Context::withCancel(Context::background());
  // Ends at close: the watchers of adopted hosts and the waits of the
  // session load's tasks.
  const Context sessionLoadCtx_ = Context::withCancel(Context::background());
};

}  // namespace orvane::taskdaemon

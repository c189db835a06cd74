#pragma once
// The session recovery index as a service: the agents' own native sessions
// found on this machine (recovery_records.h), loaded from state.db at start, rebuilt per agent
// by the refresh loop (at start, every 300 s and on request), listed for
// import, and looked up by the sessions for their titles and bindings. Its
// own lock guards the index; it never holds it while calling the sessions
// (see the lock order in server/server.h).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/taskdaemon/core/action_table.h"
#include "agent/taskdaemon/recovery/recovery_records.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::localstore {
class Store;
}

namespace orvane::taskdaemon {

using NativeIdSet = std::set<std::string, std::less<>>;

// What the sessions offer the recovery index.
class SessionDirectory {
 public:
  virtual ~SessionDirectory() = default;
  // The trimmed native identifiers, confirmed and candidate, of the agent's
  // sessions, with `withStarts` also those of the starts in progress.
  virtual NativeIdSet ownedNativeIds(std::string_view agentId, bool withStarts) = 0;
  // After the agent's index was rebuilt: its sessions take their identity,
  // resumability and title from it (`resumable`: the identifiers the index
  // holds as resumable); only sessions that changed are written.
  virtual Status applyRecoveryRefresh(std::string_view agentId, const NativeIdSet& resumable) = 0;
};

// What the recovery index offers the sessions.
class RecoveryLookup {
 public:
  virtual ~RecoveryLookup() = default;
  // The indexed native session, if any.
  virtual std::optional<RecoveryCandidate> indexedSession(std::string_view agentId,
                                                          std::string_view nativeSessionId) = 0;
  // Offers the agent to the refresh queue without waiting; a full queue
  // drops the request.
  virtual void queueRefresh(std::string_view agentId) = 0;
};

class RecoveryIndex : public RecoveryLookup, public std::enable_shared_from_this<RecoveryIndex> {
 public:
  explicit RecoveryIndex(std::shared_ptr<localstore::Store> store);
  RecoveryIndex(const RecoveryIndex&) = delete;
  RecoveryIndex& operator=(const RecoveryIndex&) = delete;

  // Reads the stored index; a read or decode error stops the daemon's start.
  Status load();

  // "session_recovery_index".
  void registerActions(ActionTable& table, std::shared_ptr<SessionDirectory> sessions);

  // The refresh loop: every agent at once and each period, queued agents in
  // between; returns when ctx ends.
  void run(const Context& ctx, SessionDirectory& sessions,
           std::chrono::steady_clock::duration period = kRecoveryRefreshPeriod);
  // Rebuilds the agent's part of the index and brings its sessions along.
  Status refresh(std::string_view agentId, SessionDirectory& sessions);
  // The agent's importable native sessions (of the directory when it is not
  // blank).
  Result<std::vector<RecoveryCandidate>> importable(std::string_view agentId, std::string_view directory,
                                                    SessionDirectory& sessions);

  std::optional<RecoveryCandidate> indexedSession(std::string_view agentId,
                                                  std::string_view nativeSessionId) override;
  void queueRefresh(std::string_view agentId) override;

 private:
  const std::shared_ptr<localstore::Store> store_;
  RecoveryRefreshQueue queue_;

  std::mutex mu_;  // guards the members below it
  RecoveryRecords index_;
  std::string storedText_;  // what state.db holds, to skip unchanged writes
};

}  // namespace orvane::taskdaemon

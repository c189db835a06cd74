#pragma once
// The session list: the daemon's sessions merged into the desktop's records,
// every record in session order. A daemon that cannot be reached or refuses
// leaves the records the desktop holds (its failure is recorded by the
// daemon client, not reported here).

#include <vector>

#include "common/error.h"
#include "desktop/records/session_record.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

class TaskStore;

// Loads the saved list first (its error is the result), asks the daemon for
// "session_list" without the lock, then under it clears every record's
// attachment and log path, merges the daemon's sessions in its order (a new
// one only when it reads as a record) and answers a sorted copy.
Result<std::vector<SessionRecord>> listSessions(SessionStore& sessions, TaskStore& tasks);

// The merge alone, on what the daemon answered.
Status mergeDaemonSessions(SessionStore& sessions, const std::vector<json::Value>& daemonSessions);

// A sorted copy of every record (kSessionStateUnavailable on a broken lock).
Result<std::vector<SessionRecord>> sortedSessions(SessionStore& sessions);

}  // namespace orvane::desktop

#pragma once
// Stopping, restarting and renaming one session, and stopping every live
// session of an agent. The daemon is asked first; the desktop's record
// changes only after it answered with success.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/argument_records.h"
#include "desktop/records/session_record.h"

namespace orvane::desktop {

class TaskStore;
struct SessionStore;
struct SessionNeighbours;

// The record after the daemon stopped the session: "stopped", no process,
// stoppedAt now, the native identity as the daemon's reply says.
Result<SessionRecord> stopSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                  const std::string& sessionId);

// The resume decision is made before anything stops: a resumable record
// needs a usable native id unless `forceFresh`.
Result<SessionRecord> restartSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                     const std::string& sessionId, const std::string& platformApiUrl,
                                     const std::optional<std::string>& accessToken, bool forceFresh,
                                     const std::vector<LocalApiProvider>& providers);

// The name rule runs before the daemon is asked, so a refused name changes
// nothing anywhere.
Result<SessionRecord> renameSession(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                                    const std::string& sessionId, const std::string& sessionName);

// The ids of the agent's records whose status is live, in map order.
std::vector<std::string> liveAgentSessionIds(const SessionStore& sessions, std::string_view agentId);

// Stops them in ascending id order; the first failure ends the run.
Status stopAgentSessions(TaskStore& tasks, SessionStore& sessions, const SessionNeighbours& neighbours,
                         std::string_view agentId);

}  // namespace orvane::desktop

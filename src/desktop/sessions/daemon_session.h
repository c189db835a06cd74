#pragma once
// Reading the daemon's session objects into the desktop's records: a new
// record for a session the desktop has not seen, or the daemon's values
// merged into the record it holds. A member of the wrong JSON type counts as
// absent; the state texts are kept only when they are known values.

#include <optional>

#include "common/json.h"
#include "desktop/records/session_record.h"

namespace orvane::desktop {

// Nothing when the object has no text "sessionId" or no text "agentId".
std::optional<SessionRecord> sessionRecordFromJson(const json::Value& session);

// The daemon's session overwrites what it reports of `record` (name,
// status, folder, process, times, attachment, native identity); the ids,
// account, device, agent, permission profile, start time and resume
// capability keep the desktop's values. The log path is cleared.
void mergeDaemonSession(SessionRecord& record, const json::Value& session);

// Whether the status counts as live ("starting", "reconnecting", "running").
bool isLiveStatus(const std::string& status);

}  // namespace orvane::desktop

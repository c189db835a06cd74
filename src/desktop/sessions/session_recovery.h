#pragma once
// Importing an agent's own earlier conversations: the daemon's index of
// resumable native sessions, and binding one of them to a session record.
// Both pass the page's values to the daemon as they stand and leave the
// store alone (the next list merge brings a bound record in).

#include <optional>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "desktop/records/session_record.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::string_view kBindingFailed = "native session binding failed";
inline constexpr std::string_view kBindingInvalidSession = "native session binding returned an invalid session";

// The daemon's candidates unchanged, in its order; [] when it has none.
Result<json::Value> sessionRecoveryIndex(TaskStore& tasks, const std::string& agentId,
                                         const std::optional<std::string>& workingDirectory);

// The bound session as the daemon answered it.
Result<SessionRecord> bindNativeSessionId(TaskStore& tasks, const std::string& sessionId,
                                          const std::string& nativeSessionId);

}  // namespace orvane::desktop

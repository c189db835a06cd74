#pragma once
// The sessions service's entry of one session: its record and what the
// daemon holds of it in memory alone (the host's handle, the output kept
// for identifier capture, the control lease).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/taskdaemon/ipc/session_record.h"

namespace orvane::platform {
class ChildProcess;
}

namespace orvane::taskdaemon {

struct ManagedSession {
  Session record;
  // The session host when this daemon started it (or adopted it alive).
  // Only the session's waiter reaps it; others use its pidfd.
  std::shared_ptr<platform::ChildProcess> child;
  // Recent terminal output kept for native identifier capture.
  std::string idTail;
  // The control lease; never persisted. No deadline: it does not expire.
  std::string controllerID;
  std::string controllerKind;
  std::optional<std::chrono::steady_clock::time_point> controllerDeadline;
};

using SessionMap = std::map<std::string, ManagedSession, std::less<>>;

}  // namespace orvane::taskdaemon

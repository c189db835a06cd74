#pragma once
// The IPC actions of the session recovery index, in the form of the daemon's
// action table.

#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::taskdaemon {

class Server;

// "session_recovery_index": `recoveryAgentId`, `recoveryDirectory`; the list
// in `recovery`.
Response sessionRecoveryIndexAction(Server& server, RoutingService& routing, const Request& request);
// "session_bind_native_id": `sessionId`, `nativeSessionId`; the record in
// `session`.
Response sessionBindNativeIdAction(Server& server, RoutingService& routing, const Request& request);

}  // namespace orvane::taskdaemon

#pragma once
// The IPC actions of terminal sessions, in the form of the daemon's action
// table. "session_stream" is not among them: the connection worker hands it
// to Server::streamSession with the connection itself.

#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::taskdaemon {

class Server;

Response sessionStartAction(Server& server, RoutingService& routing, const Request& request);
Response sessionAttachAction(Server& server, RoutingService& routing, const Request& request);

}  // namespace orvane::taskdaemon

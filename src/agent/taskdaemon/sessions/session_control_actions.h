#pragma once
// The IPC actions of session control, input, listing and rename, in the form
// of the daemon's action table.

#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::taskdaemon {

class Server;

Response sessionControlAcquireAction(Server& server, RoutingService& routing, const Request& request);
Response sessionControlHeartbeatAction(Server& server, RoutingService& routing, const Request& request);
Response sessionControlReleaseAction(Server& server, RoutingService& routing, const Request& request);
Response sessionAttachInfoAction(Server& server, RoutingService& routing, const Request& request);

Response sessionWriteAction(Server& server, RoutingService& routing, const Request& request);
Response sessionResizeAction(Server& server, RoutingService& routing, const Request& request);
Response sessionStopAction(Server& server, RoutingService& routing, const Request& request);

Response sessionListAction(Server& server, RoutingService& routing, const Request& request);
Response sessionListPageAction(Server& server, RoutingService& routing, const Request& request);
Response sessionStatusAction(Server& server, RoutingService& routing, const Request& request);
Response sessionRenameAction(Server& server, RoutingService& routing, const Request& request);

}  // namespace orvane::taskdaemon

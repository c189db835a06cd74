#pragma once
// The IPC actions of install tasks, their logs and the ChatGPT install
// continuation, in the form of the daemon's action table.

#include "agent/taskdaemon/ipc/protocol.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::taskdaemon {

class Server;

Response submitAction(Server& server, RoutingService& routing, const Request& request);
Response statusAction(Server& server, RoutingService& routing, const Request& request);
Response listAction(Server& server, RoutingService& routing, const Request& request);
Response cancelAction(Server& server, RoutingService& routing, const Request& request);
Response logAction(Server& server, RoutingService& routing, const Request& request);
Response continueChatGPTInstallAction(Server& server, RoutingService& routing, const Request& request);

}  // namespace orvane::taskdaemon

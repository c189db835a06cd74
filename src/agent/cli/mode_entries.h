#pragma once
// The modes of the agent program. Each takes the arguments after the mode
// word and returns the exit status (or ends the process itself).

#include <string>
#include <vector>

#include "agent/installproxy/tunnel_dialer.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::cli {

// `installTunnel`: the install tunnels' view of the network.
int runJobMode(const std::vector<std::string>& args, const installproxy::DialerNetwork& installTunnel);
int runTaskMode(const std::vector<std::string>& args);
int runAttachMode(const std::vector<std::string>& args);
int runConfigMode(const std::vector<std::string>& args);
// No runner: the job runner.
int runDaemonMode(const std::vector<std::string>& args, taskdaemon::Runner runner,
                  taskdaemon::RoutingFactory routing);
int runCatalogMode(const std::vector<std::string>& args);
int runDownloadMode(const std::vector<std::string>& args);
int runApiProxyMode(const std::vector<std::string>& args);
int runCheckApiMode(const std::vector<std::string>& args);
int runRuntimeProfileMode(const std::vector<std::string>& args);
int runTerminalAttachMode(const std::vector<std::string>& args);
int runRuntimeCacheRefreshMode(const std::vector<std::string>& args);

}  // namespace orvane::cli

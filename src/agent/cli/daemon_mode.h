#pragma once
// The `daemon` mode with the job runner passed in (no runner: the default).

#include <string>
#include <vector>

#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::cli {

int runDaemonMode(const std::vector<std::string>& args, taskdaemon::Runner runner);

}  // namespace orvane::cli

#pragma once
// The job's install proxy: the loopback tunnel proxy started on a thread of
// its own beside an install workflow that requires it.

#include "agent/agentjob/job_runner.h"

namespace orvane::agentjob {

// Starts the proxy and returns once it listens (its bound address), once it
// failed to start (its error), or once the network context ended first.
InstallProxyStart standardInstallProxyStart();

}  // namespace orvane::agentjob

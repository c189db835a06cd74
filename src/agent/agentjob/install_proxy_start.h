#pragma once
// The job's install proxy: the loopback tunnel proxy started on a thread of
// its own beside an install workflow that requires it.

#include "agent/agentjob/job_runner.h"
#include "agent/installproxy/tunnel_dialer.h"

namespace orvane::agentjob {

// Starts the proxy and returns once it listens (its bound address), once it
// failed to start (its error), or once the network context ended first.
// `network` is the tunnel dialer's view of the network: the system's own
// unless a test build maps the worker to a loopback port.
InstallProxyStart standardInstallProxyStart(installproxy::DialerNetwork network = {});

}  // namespace orvane::agentjob

#pragma once
// The agent program's entry: the mode table, and the seams that a test
// build of the program swaps through one wiring value.

#include "agent/installproxy/tunnel_dialer.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::cli {

class ProfileRuntime;

// What a build of the agent program puts behind its seams; the program
// itself runs with the empty value.
struct Wiring {
  // The daemon mode's job runner; empty: the job runner.
  taskdaemon::Runner runner = nullptr;
  // The daemon mode's API routing; empty: the shared API router.
  taskdaemon::RoutingFactory routing = nullptr;
  // The profile mode's configuration cache and workflow runner; null: this
  // program's.
  const ProfileRuntime* profileRuntime = nullptr;
  // The job mode's view of the network for its install tunnels; empty: the
  // system's (a test build maps the worker to a loopback port).
  installproxy::DialerNetwork installTunnel{};
};

// Picks the mode from the first argument and runs it; the process's exit status.
int runMain(int argc, char** argv, const Wiring& wiring = {});

}  // namespace orvane::cli

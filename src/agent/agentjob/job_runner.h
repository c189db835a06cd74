#pragma once
// The job runner: one install, upgrade or uninstall of one agent from its
// published runtime configuration. Loads the catalog and the configuration
// (with their caches), resolves the operation's workflow, checks the minimum
// OS version, registers the device, prepares the network (direct, or the
// job's own install proxy when the workflow requires one), lets the
// before-install hook clear the agent's saved API settings, runs the
// workflow, turns a reported reboot need into the restart-required error,
// reports the agent's new state to the platform service, and for a failed
// uninstall sends a diagnostic record. The task daemon runs it per task; the
// job mode runs it in the foreground.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentjob/device_identity.h"
#include "agent/agentjob/job_request.h"
#include "agent/agentjob/runtime_plan_resolution.h"
#include "agent/agentjob/workflow_run.h"
#include "agent/installproxy/config.h"
#include "common/json.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::agentjob {

// A running install proxy of one job: its bound address, and the wait for
// its end once the job's network context is cancelled (nullopt: it did not
// end in time; otherwise its final status).
struct InstallProxy {
  std::string address;
  std::function<std::optional<Status>(std::chrono::milliseconds)> waitEnd;
};

// Where the job's install proxy tunnels to, granted by the platform service
// for this job only; the install token stays in memory.
struct InstallTunnelAccess {
  std::string webSocketUrl;
  std::vector<std::string> edgeAddresses;
  // The edge address policy document, null when there is none.
  json::Value edgePolicy;
  std::string installToken;
};

// Starts the install proxy of one job on the job's network context with its
// checked configuration, the install token and the job's fresh local secret;
// returns once the proxy is ready or has failed.
using InstallProxyStart =
    std::function<Result<InstallProxy>(const Context& network, const installproxy::Config& config,
                                       std::string_view installToken, std::string_view localSecret,
                                       const log::StructuredLogger& logger)>;

// What the runner uses of this machine; tests put their own in.
struct JobServices {
  HostFacts host;
  // Refuses a system older than the configuration's minimum.
  std::function<Status(std::string_view effectiveConfig)> checkOS;
  std::function<Result<DeviceIdentity>()> identity;
  // Empty: no proxy can be started (the standard services start the
  // install tunnel proxy).
  InstallProxyStart installProxy;
  WorkflowRunners workflow = WorkflowRunners::standard();

  static JobServices standard();
};

struct JobRun {
  // Always filled: status "failed" unless the job succeeded.
  JobResult result;
  std::optional<Error> error;
};

JobRun runJob(const Context& ctx, Request request, const log::StructuredLogger& logger,
              const JobServices& services = JobServices::standard());

}  // namespace orvane::agentjob

#pragma once
// The plan of one install, upgrade or uninstall job: the agent's runtime
// configuration for this machine (fetched anew for an install; an upgrade or
// uninstall works from the cached one alone) turned into the workflow plan
// of the operation.

#include <functional>
#include <string>
#include <string_view>

#include "agent/platformclient/platform_lookups.h"
#include "agent/platformclient/records.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::agentjob {

// What a configuration request says about this machine.
struct HostFacts {
  // The OS version, three numbers joined by dots.
  std::function<std::string()> osVersion;
  // The Node.js and npm versions the environment inspection finds (empty
  // when absent).
  std::function<platformclient::RuntimeVersions(const Context&)> toolVersions;
};

Result<platformclient::RuntimeExecutionPlan> resolveRuntimeWorkflowPlan(const Context& ctx,
                                                                        platformclient::PlatformLookups& lookups,
                                                                        const HostFacts& host, std::string_view agentId,
                                                                        std::string_view platformKey,
                                                                        std::string_view operation);

}  // namespace orvane::agentjob

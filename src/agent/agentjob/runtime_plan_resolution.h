#pragma once
// The plan of one install, upgrade or uninstall job: the agent's runtime
// configuration for this machine (fetched anew for an install; an upgrade or
// uninstall works from the cached one alone) turned into the workflow plan
// of the operation.

#include <functional>
#include <string>
#include <string_view>

#include "agent/npmrunner/environment_inspection.h"
#include "agent/platformclient/platform_lookups.h"
#include "agent/platformclient/records.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::agentjob {

// What a configuration request says about this machine.
struct HostFacts {
  // The OS version, three numbers joined by dots.
  std::function<std::string()> osVersion;
  // The environment inspection: Node.js, npm, Python and uv with their
  // versions, the PATH report, npm's global prefix and the problems found.
  std::function<npmrunner::RuntimeEnvironment(const Context&)> environment;
};

// Inspects the environment first and writes what it found to `log` (one
// record of the findings, one warning per problem; a missing tool is a
// finding, never a failure), then asks for the configuration with the Node.js
// and npm versions found.
Result<platformclient::RuntimeExecutionPlan> resolveRuntimeWorkflowPlan(const Context& ctx,
                                                                        platformclient::PlatformLookups& lookups,
                                                                        const HostFacts& host, std::string_view agentId,
                                                                        std::string_view platformKey,
                                                                        std::string_view operation,
                                                                        const log::StructuredLogger& log);

}  // namespace orvane::agentjob

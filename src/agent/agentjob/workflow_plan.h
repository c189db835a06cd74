#pragma once
// From an agent's published runtime configuration to the plan one lifecycle
// run executes: the one workflow that serves the operation on this platform,
// with the configuration's scripts and configuration files; and the
// single-script profile of a workflow method.

#include <optional>
#include <string_view>
#include <vector>

#include "agent/platformclient/records.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::agentjob {

// The canonical runtime operation of a requested one ("launch" and
// "LaunchApp" give "launchApp"; "stop" and "restart" are the session
// operations); nullopt for anything else.
std::optional<std::string_view> canonicalRuntimeOperation(std::string_view operation);

// The first enabled workflow, in stored order, of the canonical operation
// whose platform and processor variants match `platform`; the plan has no
// scripts or configuration files yet. A workflow's family ("windows",
// "macos", "linux") matches every platform key that begins with it and "-".
std::optional<platformclient::RuntimeExecutionPlan> executionPlanFromRuntimeWorkflow(
    std::string_view operation, std::string_view platform, const platformclient::RuntimeConfig& config);

// The chosen workflow's plan with the configuration's scripts and
// configuration files.
std::optional<platformclient::RuntimeExecutionPlan> publishedWorkflowPlan(std::string_view operation,
                                                                          std::string_view platform,
                                                                          const platformclient::RuntimeConfig& config);

// The plan of a cached configuration for its own platform, with its scripts
// and configuration files.
Result<platformclient::RuntimeExecutionPlan> runtimePlanFromWorkflow(std::string_view operation,
                                                                     const platformclient::RuntimeConfig& config);

// For the runner "script" (trimmed): the profile {"script": <the published
// script named by the method configuration's scriptId>}. Any other runner
// gets its method configuration back unchanged.
Result<json::Value> attachRegisteredScript(std::string_view runner, const json::Value& methodConfig,
                                           const std::vector<platformclient::RuntimeScript>& scripts);

}  // namespace orvane::agentjob

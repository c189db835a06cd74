// The runtime configuration cache and the workflow runner of this program.
// The workflow runner is a service of its own that this build does not
// contain yet: the mode then fails with a clear message instead of running
// anything.

#include "agent/agentjob/workflow_plan.h"
#include "agent/cli/profile_mode.h"
#include "agent/platformclient/records.h"
#include "agent/platformclient/runtime_config.h"
#include "agent/taskdaemon/core/neighbours.h"

namespace orvane::cli {
namespace {

class UnavailableProfileRuntime final : public ProfileRuntime {
 public:
  Result<json::Value> readRuntimeConfigCache(const std::string& path, std::string_view agent,
                                             std::string_view platform) const override {
    auto config = platformclient::readRuntimeConfigCache(path, agent, platform);
    if (!config) return fail(config.error());
    return platformclient::toJson(*config);
  }
  Result<json::Value> runtimePlanFromWorkflow(std::string_view operation, const json::Value& config) const override {
    auto decoded = platformclient::decodeRuntimeConfig(config);
    if (!decoded) return fail(decoded.error());
    auto plan = agentjob::runtimePlanFromWorkflow(operation, *decoded);
    if (!plan) return fail(plan.error());
    return platformclient::toJson(*plan);
  }
  Result<std::string> runRuntimePlan(const Context&, std::string_view, std::string_view, std::string_view,
                                     const log::StructuredLogger&, const json::Value&) const override {
    return fail(taskdaemon::notAvailable("the runtime workflow runner"));
  }
};

}  // namespace

const ProfileRuntime& defaultProfileRuntime() {
  static const UnavailableProfileRuntime runtime;
  return runtime;
}

}  // namespace orvane::cli

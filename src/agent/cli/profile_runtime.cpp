// The runtime configuration cache and the workflow runner of this program.

#include "agent/agentjob/workflow_plan.h"
#include "agent/agentjob/workflow_run.h"
#include "agent/cli/profile_mode.h"
#include "agent/platformclient/records.h"
#include "agent/platformclient/runtime_config.h"
#include "common/gofmt.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

class WorkflowProfileRuntime final : public ProfileRuntime {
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
  Result<std::string> runRuntimePlan(const Context& ctx, std::string_view agent, std::string_view operation,
                                     std::string_view installProxyAddress, const log::StructuredLogger& logger,
                                     const json::Value& plan) const override {
    auto decoded = platformclient::decodeRuntimeExecutionPlan(plan);
    if (!decoded) return fail(decoded.error());
    auto ran = agentjob::runRuntimePlan(ctx, agent, operation, installProxyAddress, logger, *decoded);
    if (!ran) return ran;
    if (!ran->empty()) {
      if (const int failed = platform::writeFully(platform::kStdoutFd, *ran); failed != 0) {
        return fail(errorf("encode detection result: %w", Error::fromErrno("write", failed)));
      }
    }
    return ran;
  }
};

}  // namespace

const ProfileRuntime& defaultProfileRuntime() {
  static const WorkflowProfileRuntime runtime;
  return runtime;
}

}  // namespace orvane::cli

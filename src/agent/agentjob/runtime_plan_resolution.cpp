#include "agent/agentjob/runtime_plan_resolution.h"

#include "agent/agentjob/workflow_plan.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/platform_info.h"

namespace orvane::agentjob {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

void logFindings(const log::StructuredLogger& log, const npmrunner::RuntimeEnvironment& env) {
  log.info("runtime environment inspected",
           {{"nodeFound", env.node.found},     {"nodePath", env.node.path},     {"nodeVersion", env.node.version},
            {"npmFound", env.npm.found},       {"npmPath", env.npm.path},       {"npmVersion", env.npm.version},
            {"pythonFound", env.python.found}, {"pythonPath", env.python.path}, {"pythonVersion", env.python.version},
            {"uvFound", env.uv.found},         {"uvPath", env.uv.path},         {"uvVersion", env.uv.version},
            {"npmPrefix", env.npmGlobalPrefix}, {"pathEntries", env.pathEntryCount},
            {"pathUsable", env.pathUsable},    {"conflicts", env.conflicts.size()}});
  for (const auto& conflict : env.conflicts) {
    log.warn(conflict.message,
             {{"code", conflict.code}, {"severity", conflict.severity}, {"paths", joined(conflict.paths)}});
  }
}

}  // namespace

Result<platformclient::RuntimeExecutionPlan> resolveRuntimeWorkflowPlan(const Context& ctx,
                                                                        platformclient::PlatformLookups& lookups,
                                                                        const HostFacts& host, std::string_view agentId,
                                                                        std::string_view platformKey,
                                                                        std::string_view operation,
                                                                        const log::StructuredLogger& log) {
  const npmrunner::RuntimeEnvironment env = host.environment(ctx);
  logFindings(log, env);
  platformclient::RuntimeConfigQuery query;
  query.agentId = agentId;
  query.platform = platformKey;
  query.osVersion = host.osVersion();
  query.versions = {env.node.version, env.npm.version};
  query.architecture = platform::kArchitecture;
  // Only an install asks the service; the other jobs keep to what was
  // installed from.
  query.refresh = unicode::equalFold(unicode::trimSpace(operation), "install");

  auto config = lookups.getRuntimeConfigCached(ctx, query);
  if (!config) return fail(errorf("load published runtime config: %w", config.error()));
  if (!config->supported) return fail("Agent 不支持当前系统");
  if (!config->effectiveConfig || config->effectiveConfig->is_null()) return fail("published runtime config is empty");
  auto plan = publishedWorkflowPlan(operation, platformKey, *config);
  if (!plan) {
    return fail(errorf("published runtime config has no workflow for %s on platform %s", operation, platformKey));
  }
  return std::move(*plan);
}

}  // namespace orvane::agentjob

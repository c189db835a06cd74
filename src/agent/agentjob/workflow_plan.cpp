#include "agent/agentjob/workflow_plan.h"

#include <array>
#include <utility>

#include "common/gofmt.h"
#include "common/unicode.h"

namespace orvane::agentjob {
namespace {

using platformclient::RuntimeConfig;
using platformclient::RuntimeExecutionPlan;
using platformclient::RuntimeWorkflow;

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kCanonicalOperations = {{
    {"launch", "launchApp"},
    {"launchapp", "launchApp"},
    {"start", "startSession"},
    {"startsession", "startSession"},
    {"resume", "resumeSession"},
    {"resumesession", "resumeSession"},
    {"stop", "stopSession"},
    {"stopsession", "stopSession"},
    {"stopapp", "stopApp"},
    {"restart", "restartSession"},
    {"restartsession", "restartSession"},
    {"restartapp", "restartApp"},
    {"detect", "detect"},
    {"verify", "verify"},
    {"install", "install"},
    {"upgrade", "upgrade"},
    {"uninstall", "uninstall"},
}};

// Platform families and the key prefix each stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPlatformFamilies = {{
    {"windows", "windows-"},
    {"macos", "macos-"},
    {"linux", "linux-"},
}};

bool platformMatches(std::string_view workflowPlatform, std::string_view requested) {
  const std::string_view declared = unicode::trimSpace(workflowPlatform);
  if (unicode::equalFold(declared, unicode::trimSpace(requested))) return true;
  for (const auto& [family, prefix] : kPlatformFamilies) {
    if (unicode::equalFold(declared, family) && requested.starts_with(prefix)) return true;
  }
  return false;
}

bool subPlatformMatches(const std::vector<std::string>& subPlatforms, std::string_view requested) {
  if (subPlatforms.empty()) return true;
  const std::string_view architecture = unicode::toLower(requested).ends_with("arm64") ? "arm64" : "x64";
  for (const auto& entry : subPlatforms) {
    if (unicode::equalFold(entry, architecture)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> canonicalRuntimeOperation(std::string_view operation) {
  const std::string key = unicode::toLower(unicode::trimSpace(operation));
  for (const auto& [name, canonical] : kCanonicalOperations) {
    if (key == name) return canonical;
  }
  return std::nullopt;
}

std::optional<RuntimeExecutionPlan> executionPlanFromRuntimeWorkflow(std::string_view operation,
                                                                     std::string_view platform,
                                                                     const RuntimeConfig& config) {
  const auto canonical = canonicalRuntimeOperation(operation);
  if (!canonical) return std::nullopt;
  for (const RuntimeWorkflow& workflow : config.workflows) {
    if (workflow.operation != *canonical || !workflow.enabled) continue;
    if (!platformMatches(workflow.platform, platform) || !subPlatformMatches(workflow.subPlatforms, platform)) continue;
    RuntimeExecutionPlan plan;
    plan.runnerKind = "workflow";
    plan.capabilities = config.capabilities;
    plan.config = config.effectiveConfig;
    plan.workflow = workflow;
    return plan;
  }
  return std::nullopt;
}

std::optional<RuntimeExecutionPlan> publishedWorkflowPlan(std::string_view operation, std::string_view platform,
                                                          const RuntimeConfig& config) {
  auto plan = executionPlanFromRuntimeWorkflow(operation, platform, config);
  if (plan) {
    plan->scripts = config.scripts;
    plan->configFiles = config.configFiles;
  }
  return plan;
}

Result<RuntimeExecutionPlan> runtimePlanFromWorkflow(std::string_view operation, const RuntimeConfig& config) {
  auto plan = publishedWorkflowPlan(operation, config.platform, config);
  if (!plan) return fail(errorf("published runtime profile has no workflow for %s", operation));
  return std::move(*plan);
}

Result<json::Value> attachRegisteredScript(std::string_view runner, const json::Value& methodConfig,
                                           const std::vector<platformclient::RuntimeScript>& scripts) {
  if (unicode::trimSpace(runner) != "script") return methodConfig;
  const Error undeclared("script method must declare scriptId");
  if (!methodConfig.is_object() && !methodConfig.is_null()) return fail(undeclared);
  auto declared = json::stringMember(methodConfig, "scriptId");
  if (!declared) return fail(undeclared);
  const std::string written = declared->value_or("");
  const std::string_view id = unicode::trimSpace(written);
  if (id.empty()) return fail(undeclared);

  for (const auto& script : scripts) {
    if (script.scriptId != id) continue;
    if (script.content.empty()) return fail(errorf("script %q is incomplete", script.scriptId));
    json::Value profile = json::Value::object();
    profile["script"] = platformclient::toJson(script);
    return profile;
  }
  return fail(errorf("script %q is not published for this platform", written));
}

}  // namespace orvane::agentjob

#include "agent/agentjob/workflow_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "agent/agentjob/ai_recovery.h"
#include "agent/agentjob/registered_script.h"
#include "agent/agentjob/workflow_plan.h"
#include "agent/systemcompat/os_version.h"
#include "common/gofmt.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/platform_info.h"

namespace orvane::agentjob {
namespace {

using platformclient::RuntimeAction;
using platformclient::RuntimeActionMethod;
using platformclient::RuntimeExecutionPlan;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 13> kActionOperations = {
    "prepare-node",  "detect",         "install",      "upgrade",         "uninstall", "launch-app", "stop-app",
    "restart-app",   "start-session", "resume-session", "stop-session", "restart-session", "verify"};

bool isDeadline(const std::optional<Error>& error) { return error && error->is(errDeadlineExceeded()); }

std::int64_t secondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

Context limited(const Context& parent, std::int64_t seconds) {
  if (seconds > 0) return Context::withTimeout(parent, std::chrono::seconds(seconds));
  return Context::withCancel(parent);
}

// Cancels a step's or an attempt's context whichever way it is left.
struct CancelOnExit {
  const Context& ctx;
  ~CancelOnExit() { ctx.cancel(); }
};

Error interrupted(std::string_view actionKey, const Context& step) {
  return errorf("workflow action %s interrupted: %w", actionKey, step.err().value_or(errCanceled()));
}

// How one step ended: succeeded, failed (collected), or the whole workflow
// returns at once (interruption or a needed restart).
struct StepOutcome {
  std::optional<Error> failure;
  std::optional<Error> returnNow;
};

std::vector<const RuntimeActionMethod*> usableMethods(const RuntimeAction& action,
                                                      const std::vector<platformclient::RuntimeScript>& scripts) {
  std::vector<const RuntimeActionMethod*> usable;
  for (const auto& method : action.methods) {
    if (method.enabled && workflowScriptAvailable(method, scripts)) usable.push_back(&method);
  }
  std::stable_sort(usable.begin(), usable.end(),
                   [](const auto* a, const auto* b) { return a->methodIndex < b->methodIndex; });
  return usable;
}

class WorkflowRun {
 public:
  WorkflowRun(std::string_view proxyUrl, const log::StructuredLogger& logger, const Request& request,
              const RuntimeExecutionPlan& plan, const WorkflowRunners& runners)
      : proxyUrl_(proxyUrl), logger_(logger), request_(request), plan_(plan), runners_(runners) {}

  Status run(const Context& ctx) {
    const auto& workflow = *plan_.workflow;
    std::map<std::string, const RuntimeAction*> actions;
    for (const auto& action : workflow.actions) actions[action.actionId] = &action;
    std::vector<Error> failures;
    for (const auto& step : workflow.steps) {
      if (!step.enabled) continue;
      const Context stepCtx = limited(ctx, step.timeoutSeconds);
      const CancelOnExit leave{stepCtx};
      StepOutcome outcome;
      const auto found = actions.find(step.actionId);
      if (found == actions.end() || !found->second->enabled) {
        outcome.failure = errorf("workflow action %s is unavailable", step.actionId);
      } else {
        outcome = runStep(stepCtx, step, *found->second);
      }
      if (outcome.returnNow) return fail(*outcome.returnNow);
      if (!outcome.failure) continue;
      failures.push_back(*outcome.failure);
      if (!step.continueOnFailure) return fail(Error::join(failures));
    }
    if (failures.empty()) return {};
    return fail(Error::join(failures));
  }

 private:
  StepOutcome runStep(const Context& stepCtx, const platformclient::RuntimeWorkflowStep& step,
                      const RuntimeAction& action) {
    const auto usable = usableMethods(action, plan_.scripts);
    if (usable.empty()) {
      return {errorf("workflow action %s has no method for platform %s", action.actionKey, platform::kPlatformKey),
              std::nullopt};
    }
    std::vector<Error> methodErrors;
    for (std::size_t i = 0; i < usable.size(); ++i) {
      if (stepCtx.done()) return {std::nullopt, interrupted(action.actionKey, stepCtx)};
      const RuntimeActionMethod& method = *usable[i];
      const std::string operation = actionOperation(action.actionKey, request_.operation);
      const log::StructuredLogger methodLog = logger_.with({{"action", action.actionKey},
                                                            {"operation", operation},
                                                            {"methodId", method.methodId},
                                                            {"scriptId", method.scriptId},
                                                            {"methodIndex", method.methodIndex},
                                                            {"methodNumber", i + 1},
                                                            {"methodCount", usable.size()},
                                                            {"timeoutSeconds", method.timeoutSeconds}});
      const auto started = Clock::now();
      const bool willTryNext = i + 1 < usable.size();
      std::optional<Error> methodError;
      auto profile = workflowMethodProfile(method, plan_, operation);
      if (!profile) {
        methodError = profile.error();
      } else {
        Request attemptRequest = request_;
        attemptRequest.actionOperation = operation;
        auto tried = runAttempts(stepCtx, action, method, *profile, attemptRequest, methodLog, started);
        if (tried.returnNow) return tried;
        if (!tried.failure) return {};
        methodError = std::move(tried.failure);
      }
      methodLog.warn("workflow action method failed", {{"elapsedSeconds", secondsSince(started)},
                                                       {"timedOut", isDeadline(methodError)},
                                                       {"willTryNext", willTryNext},
                                                       {"error", *methodError}});
      methodErrors.push_back(std::move(*methodError));
    }
    if (stepCtx.done()) return {std::nullopt, interrupted(action.actionKey, stepCtx)};
    Error failure = errorf("workflow action %s failed: %w", action.actionKey, Error::join(methodErrors));

    if ((action.aiEnabled || step.aiEnabled) && runners_.recovery) {
      RuntimeAction recoverable = action;
      recoverable.aiEnabled = true;
      const ActionRecovery recovered = runners_.recovery(stepCtx, proxyUrl_, plan_.config, failure, request_,
                                                         recoverable, plan_.scripts, logger_);
      if (recovered.handled) {
        if (recovered.outcome) return {};
        failure = recovered.outcome.error();
      }
    }
    return {failure, std::nullopt};
  }

  // The attempts of one method; a failure is the last attempt's error.
  StepOutcome runAttempts(const Context& stepCtx, const RuntimeAction& action, const RuntimeActionMethod& method,
                          const RuntimeExecutionPlan& profile, const Request& request,
                          const log::StructuredLogger& methodLog, Clock::time_point started) {
    const std::int64_t attemptCount = std::max<std::int64_t>(method.retryCount, 0) + 1;
    const std::string proxy = plan_.workflow->requiresProxy && method.useProxy
                                  ? std::string(unicode::trimSpace(proxyUrl_))
                                  : std::string();
    std::optional<Error> lastError;
    for (std::int64_t attempt = 1; attempt <= attemptCount; ++attempt) {
      if (stepCtx.done()) return {std::nullopt, interrupted(action.actionKey, stepCtx)};
      const Context attemptCtx = limited(stepCtx, method.timeoutSeconds);
      const log::StructuredLogger attemptLog = methodLog.with({{"attempt", attempt}, {"attemptCount", attemptCount}});
      attemptLog.info("workflow action method started");
      Status ran = profile.runnerKind == "script"
                       ? runners_.script(attemptCtx, proxy, attemptLog, request, profile)
                       : fail(errorf("workflow action method resolved unsupported runner %q", profile.runnerKind));
      const std::optional<Error> attemptEnded = attemptCtx.err();
      attemptCtx.cancel();
      if (!ran && ran.error().is(errRestartRequired())) return {std::nullopt, ran.error()};
      if (stepCtx.done()) {
        attemptLog.warn("workflow action method interrupted",
                        {{"elapsedSeconds", secondsSince(started)}, {"timedOut", isDeadline(stepCtx.err())}});
        return {std::nullopt, interrupted(action.actionKey, stepCtx)};
      }
      if (attemptEnded) ran = fail(ran ? *attemptEnded : Error::join({ran.error(), *attemptEnded}));
      if (ran) {
        attemptLog.info("workflow action method completed", {{"elapsedSeconds", secondsSince(started)}});
        return {};
      }
      lastError = ran.error();
      if (attempt < attemptCount) {
        attemptLog.warn("workflow action method retrying", {{"timedOut", isDeadline(lastError)}, {"error", *lastError}});
      }
    }
    return {lastError, std::nullopt};
  }

  const std::string_view proxyUrl_;
  const log::StructuredLogger& logger_;
  const Request& request_;
  const RuntimeExecutionPlan& plan_;
  const WorkflowRunners& runners_;
};

bool runsWorkflow(const RuntimeExecutionPlan& plan) { return plan.runnerKind == "workflow" && plan.workflow; }

std::string configText(const platformclient::RawJson& config) { return config ? json::marshal(*config) : std::string(); }

}  // namespace

WorkflowRunners WorkflowRunners::standard() {
  WorkflowRunners runners;
  runners.script = [](const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger& logger,
                      const Request& request, const RuntimeExecutionPlan& profile) {
    return runRegisteredScript(ctx, proxyUrl, logger, request, profile).result;
  };
  // The workflow hands over no captured events; the plan's scripts are not
  // the recovery's to run.
  runners.recovery = [](const Context& ctx, std::string_view proxyUrl, const platformclient::RawJson& config,
                        const Error& failure, const Request& request, const RuntimeAction& action,
                        const std::vector<platformclient::RuntimeScript>&, const log::StructuredLogger& logger) {
    return runAIActionRecovery(ctx, proxyUrl, config, failure, request, action, {}, logger);
  };
  return runners;
}

std::string actionOperation(std::string_view actionKey, std::string_view jobOperation) {
  const auto dot = actionKey.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view last = actionKey.substr(dot + 1);
    if (std::find(kActionOperations.begin(), kActionOperations.end(), last) != kActionOperations.end()) {
      return std::string(last);
    }
  }
  return std::string(jobOperation);
}

bool workflowScriptAvailable(const RuntimeActionMethod& method, const std::vector<platformclient::RuntimeScript>& scripts) {
  if (unicode::trimSpace(method.scriptId).empty()) return false;
  return std::any_of(scripts.begin(), scripts.end(),
                     [&method](const auto& script) { return script.scriptId == method.scriptId; });
}

Result<RuntimeExecutionPlan> workflowMethodProfile(const RuntimeActionMethod& method, const RuntimeExecutionPlan& plan,
                                                   std::string_view operation) {
  if (unicode::trimSpace(method.scriptId).empty()) return fail(errorf("workflow method has no script for %s", operation));
  auto config = attachRegisteredScript("script", json::Value{{"scriptId", method.scriptId}}, plan.scripts);
  if (!config) return fail(config.error());
  RuntimeExecutionPlan profile;
  profile.runnerKind = "script";
  profile.config = std::move(*config);
  profile.permissions = plan.config;
  profile.scripts = plan.scripts;
  return profile;
}

Status runWorkflowPlan(const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger& logger,
                       const Request& request, const RuntimeExecutionPlan& plan, const WorkflowRunners& runners) {
  if (!runsWorkflow(plan)) return fail("lifecycle execution requires a published workflow");
  if (plan.workflow->steps.empty()) {
    return fail(errorf("published workflow %s has no executable steps", plan.workflow->operation));
  }
  return WorkflowRun(proxyUrl, logger, request, plan, runners).run(ctx);
}

Result<std::string> runRuntimePlan(const Context& ctx, std::string_view agentId, std::string_view operation,
                                   std::string_view proxyUrl, const log::StructuredLogger& logger,
                                   const RuntimeExecutionPlan& plan, const WorkflowRunners& runners) {
  const std::string agent(unicode::trimSpace(agentId));
  const std::string op(unicode::trimSpace(operation));
  if (agent.empty() || op.empty()) return fail("Agent ID and operation are required");
  if (!runsWorkflow(plan)) return fail("lifecycle execution requires a published workflow");
  if (op == "install" || op == "upgrade") {
    if (auto supported = systemcompat::checkCurrent(configText(plan.config)); !supported) return fail(supported.error());
  }
  Request request;
  request.agentId = agent;
  request.operation = op;
  request.resultVars = std::make_shared<ResultVars>();
  if (auto ran = runWorkflowPlan(ctx, proxyUrl, logger, request, plan, runners); !ran) return fail(ran.error());
  if (!unicode::equalFold(op, "detect")) return std::string();

  const auto result = [&request](const char* name) {
    const auto found = request.resultVars->find(name);
    return found == request.resultVars->end() ? std::string() : std::string(unicode::trimSpace(found->second));
  };
  const std::string status = result("STATUS");
  if (status != "installed" && status != "not_installed") return fail("检测工作流没有返回有效的 STATUS 结果");
  json::Value detection{{"status", status}};
  json::putIfNotEmpty(detection, "path", result("COMMAND_PATH"));
  json::putIfNotEmpty(detection, "version", result("VERSION"));
  return json::marshal(detection) + "\n";
}

}  // namespace orvane::agentjob

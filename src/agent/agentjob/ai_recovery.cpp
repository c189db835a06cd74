#include "agent/agentjob/ai_recovery.h"

#include <memory>

#include "agent/agentjob/ai_script.h"
#include "agent/agentjob/redaction.h"
#include "agent/platformclient/client.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/platform_info.h"

namespace orvane::agentjob {
namespace {

constexpr std::size_t kMaxPlanSteps = 12;
constexpr std::size_t kMaxScriptBytes = 1048576;
constexpr std::string_view kPlanRunner = "script-v1";
constexpr std::string_view kUnsupportedPlan = "AI 安装方案执行器不受支持";

struct PlanStep {
  std::string interpreter;
  std::string script;
};

// The fields of a plan that the conversation reads.
struct RecoveryPlan {
  std::int64_t schemaVersion = 0;
  std::string status;
  std::string summary;
  std::string runner;
  std::vector<PlanStep> steps;
  std::size_t stepCount = 0;
  // {"runner","steps"} as the plan had them, sent back with the turn.
  json::Value echo = json::Value::object();
};

Result<std::string> textMember(const json::Value& object, std::string_view key) {
  auto text = json::stringMember(object, key);
  if (!text) return fail(text.error());
  return text->value_or("");
}

Result<const json::Value*> objectMember(const json::Value& object, std::string_view key, std::string_view type) {
  const json::Value* member = json::member(object, key);
  if (member == nullptr || member->is_null()) return nullptr;
  if (!member->is_object()) return fail(json::typeError(*member, type));
  return member;
}

Result<RecoveryPlan> decodePlan(const platformclient::RawJson& document) {
  if (!document) return fail("unexpected end of JSON input");
  RecoveryPlan plan;
  if (document->is_null()) return plan;
  if (!document->is_object()) return fail(json::typeError(*document, "agentjob.aiRecoveryPlan"));
  auto version = json::intMember(*document, "schemaVersion", INT64_MIN, INT64_MAX);
  if (!version) return fail(version.error());
  plan.schemaVersion = version->value_or(0);
  auto status = textMember(*document, "status");
  if (!status) return fail(status.error());
  plan.status = std::move(*status);
  auto diagnosis = objectMember(*document, "diagnosis", "agentjob.aiRecoveryDiagnosis");
  if (!diagnosis) return fail(diagnosis.error());
  if (*diagnosis != nullptr) {
    auto summary = textMember(**diagnosis, "summary");
    if (!summary) return fail(summary.error());
    plan.summary = std::move(*summary);
  }
  auto execution = objectMember(*document, "execution", "agentjob.aiRecoveryExecution");
  if (!execution) return fail(execution.error());
  plan.echo = json::Value{{"runner", ""}, {"steps", nullptr}};
  if (*execution == nullptr) return plan;
  auto runner = textMember(**execution, "runner");
  if (!runner) return fail(runner.error());
  plan.runner = std::move(*runner);
  plan.echo["runner"] = plan.runner;
  const json::Value* steps = json::member(**execution, "steps");
  if (steps == nullptr || steps->is_null()) return plan;
  if (!steps->is_array()) return fail(json::typeError(*steps, "[]agentjob.aiRecoveryStep"));
  plan.echo["steps"] = *steps;
  plan.stepCount = steps->size();
  for (const json::Value& item : *steps) {
    if (!item.is_object() && !item.is_null()) return fail(json::typeError(item, "agentjob.aiRecoveryStep"));
    PlanStep step;
    if (item.is_object()) {
      auto interpreter = textMember(item, "interpreter");
      if (!interpreter) return fail(interpreter.error());
      auto script = textMember(item, "script");
      if (!script) return fail(script.error());
      step = {std::move(*interpreter), std::move(*script)};
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

json::Value recoveryEnvironment(const platformclient::RawJson& config, const Error& failure, const Request& request,
                                const platformclient::RuntimeAction& action,
                                const std::vector<platformclient::DiagnosticEvent>& events) {
  json::Value diagnostics = nullptr;
  if (!events.empty()) {
    diagnostics = json::Value::array();
    for (const auto& event : events) diagnostics.push_back(platformclient::toJson(event));
  }
  return json::Value{{"platform", platform::kPlatformKey},
                     {"os", platform::kOsFamily},
                     {"architecture", platform::kArchitecture},
                     {"agentId", request.agentId},
                     {"operation", request.operation},
                     {"actionId", action.actionId},
                     {"actionKey", action.actionKey},
                     {"actionPrompt", action.aiPromptTemplate},
                     {"runtimeConfig", config ? *config : json::Value(nullptr)},
                     {"staticError", redactDiagnostic(failure.message(), kFailureTextLimit)},
                     {"diagnosticEvents", std::move(diagnostics)}};
}

RecoveryTurn runPlan(const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger& logger,
                     const Request& request, const RecoveryPlan& plan) {
  RecoveryTurn turn;
  if (plan.schemaVersion != 1 || plan.runner != kPlanRunner || plan.stepCount == 0 || plan.stepCount > kMaxPlanSteps) {
    turn.outcome = fail(std::string(kUnsupportedPlan));
    return turn;
  }
  for (const PlanStep& step : plan.steps) {
    if (step.interpreter != "powershell" && step.interpreter != "shell" && step.interpreter != "node") {
      turn.outcome = fail(errorf("AI 脚本解释器未注册: %s", step.interpreter));
      return turn;
    }
    if (unicode::trimSpace(step.script).empty() || step.script.size() > kMaxScriptBytes ||
        step.script.find('\0') != std::string::npos) {
      turn.outcome = fail("AI 脚本为空或过大");
      return turn;
    }
    const Status ran = runAIScript(ctx, step.interpreter, step.script, proxyUrl, logger, request);
    json::Value result{{"interpreter", step.interpreter},
                       {"script", redactDiagnostic(step.script, kScriptTextLimit)},
                       {"ok", ran.has_value()}};
    if (!ran) result["error"] = redactDiagnostic(ran.error().message(), kFailureTextLimit);
    turn.steps.push_back(std::move(result));
    if (!ran) {
      turn.outcome = ran;
      return turn;
    }
  }
  return turn;
}

json::Value turnResult(const RecoveryTurn& turn) {
  return json::Value{
      {"ok", turn.outcome.has_value()},
      {"error", turn.outcome ? std::string() : redactDiagnostic(turn.outcome.error().message(), kFailureTextLimit)},
      {"steps", turn.steps.empty() ? json::Value(nullptr) : turn.steps}};
}

}  // namespace

RecoveryTurn executeAIRecoveryPlan(const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger& logger,
                                   const Request& request, const json::Value& document) {
  auto plan = decodePlan(document);
  if (!plan) {
    RecoveryTurn turn;
    turn.outcome = fail(plan.error());
    return turn;
  }
  return runPlan(ctx, proxyUrl, logger, request, *plan);
}

ActionRecovery runAIActionRecovery(const Context& ctx, std::string_view proxyUrl,
                                   const platformclient::RawJson& config, const Error& failure, const Request& request,
                                   const platformclient::RuntimeAction& action,
                                   const std::vector<platformclient::DiagnosticEvent>& events,
                                   const log::StructuredLogger& logger) {
  if (!action.aiEnabled || unicode::trimSpace(request.accessToken).empty() ||
      unicode::trimSpace(request.deviceId).empty() || unicode::trimSpace(request.apiUrl).empty()) {
    return {false, fail(failure)};
  }
  const auto ended = [&failure](std::vector<Error> more) -> ActionRecovery {
    more.insert(more.begin(), failure);
    return {true, fail(Error::join(std::move(more)))};
  };
  auto client = platformclient::Client::create(request.apiUrl);
  if (!client) return ended({client.error()});
  (*client)->setBearerToken(unicode::trimSpace(request.accessToken));
  (*client)->setLogger(logger.with({{"component", "platform-client"}}));

  logger.info("AI action fallback started", {{"action", action.actionKey}});
  auto answer = (*client)->startAIAction(ctx, request.deviceId, request.agentId, action.actionId, request.operation,
                                         recoveryEnvironment(config, failure, request, action, events), events);
  if (!answer) return ended({errorf("AI action fallback start failed: %w", answer.error())});

  std::vector<Error> current;
  while (true) {
    auto plan = decodePlan(answer->result);
    if (!plan) {
      current.push_back(errorf("AI action plan invalid: %w", plan.error()));
      return ended(std::move(current));
    }
    if (plan->status == "completed") {
      logger.info("AI action fallback completed", {{"action", action.actionKey}, {"turn", answer->turn}});
      return {true, {}};
    }
    if (plan->status == "failed") {
      if (!plan->summary.empty()) current.push_back(Error(plan->summary));
      return ended(std::move(current));
    }
    const RecoveryTurn turn = runPlan(ctx, proxyUrl, logger, request, *plan);
    if (!turn.outcome) current.push_back(turn.outcome.error());
    auto next = (*client)->submitAIActionResult(ctx, answer->runId, answer->turn, turnResult(turn), plan->echo);
    if (!next) {
      current.push_back(errorf("submit AI action result failed: %w", next.error()));
      return ended(std::move(current));
    }
    answer = std::move(next);
  }
}

}  // namespace orvane::agentjob

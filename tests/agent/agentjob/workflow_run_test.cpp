// The workflow execution against scripted attempts: which methods run in
// which order, retries, time limits, interruption, continue-on-failure, the
// hand-over to the action recovery, and the profile mode's detection result.

#include "agent/agentjob/workflow_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "agent/agentjob/script_test_support.h"
#include "common/gofmt.h"

namespace orvane::agentjob {
namespace {

using namespace std::chrono_literals;
using platformclient::RuntimeAction;
using platformclient::RuntimeActionMethod;
using platformclient::RuntimeExecutionPlan;
using platformclient::RuntimeWorkflowStep;
using testsupport::publishedScript;

// What an attempt of a script does.
enum class Does { succeed, fail, hang, restart, detectNotInstalled, detectInstalledUpper };

class WorkflowRunTest : public ::testing::Test {
 protected:
  WorkflowRunTest() {
    plan.runnerKind = "workflow";
    plan.config = json::Value{{"model", "m"}};
    plan.workflow.emplace();
    plan.workflow->operation = "install";
    runners.script = [this](const Context& ctx, std::string_view proxyUrl, const log::StructuredLogger&,
                            const Request& request, const RuntimeExecutionPlan& profile) -> Status {
      const std::string id = (*profile.config)["script"]["scriptId"];
      calls.push_back(id);
      proxies.push_back(std::string(proxyUrl));
      operations.push_back(request.actionOperation);
      switch (does[id]) {
        case Does::succeed: return {};
        case Does::fail: return fail(id + " broke");
        case Does::hang: ctx.wait(); return fail(errorf("%s stopped: %w", id, *ctx.err()));
        case Does::restart: return fail(Error::join({Error(id + " needs restart"), errRestartRequired()}));
        case Does::detectNotInstalled: (*request.resultVars)["STATUS"] = " not_installed "; return {};
        case Does::detectInstalledUpper: (*request.resultVars)["STATUS"] = "Installed"; return {};
      }
      return {};
    };
  }

  // An action of one method per script, in the given method indexes.
  void action(const std::string& id, std::vector<std::pair<std::string, std::int64_t>> methods,
              std::int64_t retryCount = 0, std::int64_t timeoutSeconds = 0) {
    RuntimeAction action;
    action.actionId = id;
    action.actionKey = "agent." + id;
    action.enabled = true;
    for (const auto& [script, index] : methods) {
      RuntimeActionMethod method;
      method.methodId = "m-" + script;
      method.scriptId = script;
      method.methodIndex = index;
      method.retryCount = retryCount;
      method.timeoutSeconds = timeoutSeconds;
      method.enabled = true;
      action.methods.push_back(method);
      if (script.find("unpublished") == std::string::npos) plan.scripts.push_back(publishedScript(script, "true"));
    }
    plan.workflow->actions.push_back(action);
  }
  RuntimeWorkflowStep& step(const std::string& actionId, std::int64_t timeoutSeconds = 0) {
    RuntimeWorkflowStep step;
    step.actionId = actionId;
    step.enabled = true;
    step.stepIndex = 100 - static_cast<std::int64_t>(plan.workflow->steps.size());
    step.timeoutSeconds = timeoutSeconds;
    plan.workflow->steps.push_back(step);
    return plan.workflow->steps.back();
  }

  Status run(const Context& ctx = Context::background(), std::string_view proxy = "") {
    Request request;
    request.agentId = "codex";
    request.operation = "install";
    request.resultVars = std::make_shared<ResultVars>();
    return runWorkflowPlan(ctx, proxy, log.logger, request, plan, runners);
  }
  std::size_t logged(std::string_view msg) const { return log.records(msg).size(); }

  RuntimeExecutionPlan plan;
  WorkflowRunners runners;
  std::map<std::string, Does> does;
  std::vector<std::string> calls, proxies, operations;
  testsupport::RecordedLog log;
};

TEST_F(WorkflowRunTest, StepsInListOrderMethodsByIndexAndTheFirstSuccessEndsTheStep) {
  action("second", {{"b-late", 2}, {"b-first", 0}, {"b-tie", 1}, {"b-tie-later", 1}});
  action("first", {{"a", 0}});
  does = {{"b-first", Does::fail}, {"b-tie", Does::fail}, {"b-tie-later", Does::succeed}};
  step("first");
  step("second");
  ASSERT_TRUE(run());
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b-first", "b-tie", "b-tie-later"}));
  // "agent.first" names no lifecycle word: the job's own operation.
  EXPECT_EQ(operations[0], "install");
}

TEST_F(WorkflowRunTest, RetriesLogEveryAttemptAndANegativeCountMeansOneAttempt) {
  action("retried", {{"r", 0}}, 2);
  action("negative", {{"n", 0}}, -5);
  does = {{"r", Does::fail}, {"n", Does::fail}};
  step("retried").continueOnFailure = true;
  step("negative");
  const Status ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "workflow action agent.retried failed: r broke\nworkflow action agent.negative failed: n broke");
  EXPECT_EQ(calls, (std::vector<std::string>{"r", "r", "r", "n"}));
  EXPECT_EQ(logged("workflow action method started"), 4u);
  EXPECT_EQ(logged("workflow action method retrying"), 2u);
  EXPECT_EQ(logged("workflow action method failed"), 2u);
  EXPECT_EQ(log.records("workflow action method started").back()["attemptCount"], 1);
}

TEST_F(WorkflowRunTest, UnusableAndIncompleteMethods) {
  action("nothing", {{"unpublished-1", 0}});
  action("incomplete", {{"empty", 0}, {"good", 1}});
  plan.scripts[0].content.clear();  // "empty" is published without content
  step("nothing").continueOnFailure = true;
  step("incomplete");
  step("missing-action").continueOnFailure = true;
  const Status ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(),
            "workflow action agent.nothing has no method for platform linux-x64\nworkflow action missing-action is unavailable");
  EXPECT_EQ(calls, std::vector<std::string>{"good"});
  const auto failed = log.records("workflow action method failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "script \"empty\" is incomplete");
  EXPECT_EQ(failed[0]["willTryNext"], true);
}

TEST_F(WorkflowRunTest, StepDeadlineInterruptsButAMethodDeadlineOnlyFailsTheAttempt) {
  action("slow", {{"slow", 0}}, 1, 1);
  does = {{"slow", Does::hang}};
  step("slow").continueOnFailure = true;
  Status ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(calls.size(), 2u);  // retried after its own deadline
  EXPECT_TRUE(ran.error().message().starts_with("workflow action agent.slow failed: ")) << ran.error().message();
  EXPECT_TRUE(ran.error().is(errDeadlineExceeded()));
  EXPECT_EQ(log.records("workflow action method retrying")[0]["timedOut"], true);

  calls.clear();
  plan.workflow->steps[0].timeoutSeconds = 1;
  plan.workflow->actions[0].methods[0].timeoutSeconds = 0;
  action("after", {{"after", 0}});
  step("after");
  ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "workflow action agent.slow interrupted: context deadline exceeded");
  EXPECT_EQ(calls, std::vector<std::string>{"slow"});
  EXPECT_EQ(log.records("workflow action method interrupted")[0]["timedOut"], true);
}

TEST_F(WorkflowRunTest, CancellationAndRestartEndTheWorkflowAtOnce) {
  action("first", {{"fails", 0}});
  action("hangs", {{"hangs", 0}});
  does = {{"fails", Does::fail}, {"hangs", Does::hang}};
  step("first").continueOnFailure = true;
  step("hangs");
  const Context job = Context::withTimeout(Context::background(), 200ms);
  Status ran = run(job);
  ASSERT_FALSE(ran);
  // Failures collected before an interruption are dropped.
  EXPECT_EQ(ran.error().message(), "workflow action agent.hangs interrupted: context deadline exceeded");

  does["fails"] = Does::restart;
  calls.clear();
  ran = run();
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().is(errRestartRequired()));
  EXPECT_EQ(calls, std::vector<std::string>{"fails"});
}

TEST_F(WorkflowRunTest, RecoveryOfAStepAndTheProxyRule) {
  action("broken", {{"broken", 0}});
  action("next", {{"next", 0}});
  plan.workflow->actions[1].methods[0].useProxy = true;
  does = {{"broken", Does::fail}};
  step("broken").aiEnabled = true;
  step("next");
  std::vector<bool> recoveredWithAi;
  runners.recovery = [&](const Context&, std::string_view, const platformclient::RawJson& config, const Error& failure,
                         const Request&, const RuntimeAction& action, const std::vector<platformclient::RuntimeScript>&,
                         const log::StructuredLogger&) {
    recoveredWithAi.push_back(action.aiEnabled);
    EXPECT_EQ(failure.message(), "workflow action agent.broken failed: broken broke");
    EXPECT_EQ(json::marshal(*config), R"({"model":"m"})");
    return ActionRecovery{true, {}};
  };
  ASSERT_TRUE(run(Context::background(), " http://job:s@127.0.0.1:1 "));
  EXPECT_EQ(recoveredWithAi, std::vector<bool>{true});
  // The workflow does not require the proxy: no method sees it.
  EXPECT_EQ(proxies, (std::vector<std::string>{"", ""}));
  plan.workflow->requiresProxy = true;
  proxies.clear();
  ASSERT_TRUE(run(Context::background(), " http://job:s@127.0.0.1:1 "));
  EXPECT_EQ(proxies, (std::vector<std::string>{"", "http://job:s@127.0.0.1:1"}));

  runners.recovery = [](auto&&...) { return ActionRecovery{true, fail("recovery gave up")}; };
  const Status ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "recovery gave up");
}

TEST_F(WorkflowRunTest, RuntimePlanDetectionAndEntryChecks) {
  action("detect", {{"detect", 0}});
  plan.workflow->actions[0].actionKey = "agent.detect";
  step("detect");
  does = {{"detect", Does::detectNotInstalled}};
  auto printed = runRuntimePlan(Context::background(), " codex ", "Detect", "", log.logger, plan, runners);
  ASSERT_TRUE(printed) << printed.error().message();
  EXPECT_EQ(*printed, "{\"status\":\"not_installed\"}\n");
  EXPECT_EQ(operations.back(), "detect");

  does = {{"detect", Does::detectInstalledUpper}};
  printed = runRuntimePlan(Context::background(), "codex", "detect", "", log.logger, plan, runners);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().message(), "检测工作流没有返回有效的 STATUS 结果");

  EXPECT_EQ(runRuntimePlan(Context::background(), " ", "detect", "", log.logger, plan, runners).error().message(),
            "Agent ID and operation are required");
  plan.runnerKind = "script";
  EXPECT_EQ(runRuntimePlan(Context::background(), "codex", "start", "", log.logger, plan, runners).error().message(),
            "lifecycle execution requires a published workflow");
  plan.runnerKind = "workflow";
  plan.workflow->steps.clear();
  EXPECT_EQ(run().error().message(), "published workflow install has no executable steps");
}

}  // namespace
}  // namespace orvane::agentjob

// The recovery of a failed action against a loopback platform service: who
// is eligible, the turns of the conversation, what each submission carries
// and how the final error reads.

#include "agent/agentjob/ai_recovery.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>

#include "agent/agentjob/script_test_support.h"
#include "support/fake_platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

using testing::FakePlatform;
using testing::RecordedRequest;

json::Value answer(int turn, const json::Value& plan) {
  return {{"runId", "run-1"}, {"turn", turn}, {"maxTurns", 3}, {"result", plan}};
}
json::Value scriptPlan(const json::Value& steps, int schemaVersion = 1) {
  return {{"schemaVersion", schemaVersion},
          {"status", "running"},
          {"execution", {{"runner", "script-v1"}, {"steps", steps}}}};
}

class AIRecoveryTest : public ::testing::Test {
 protected:
  AIRecoveryTest() {
    request.apiUrl = platform.baseURL();
    request.agentId = "codex";
    request.operation = "install";
    request.accessToken = " token-1 ";
    request.deviceId = "device-1";
    request.resultVars = std::make_shared<ResultVars>();
    action.actionId = "act-1";
    action.actionKey = "codex.install";
    action.aiEnabled = true;
    action.aiPromptTemplate = "fix it";
    platform.route("POST", "/v1/agent-actions/ai/start", [this](const RecordedRequest&) { return next(); });
    platform.route("POST", "/v1/agent-actions/ai/run-1/result", [this](const RecordedRequest&) { return next(); });
  }

  // The service's answers, in order.
  void answers(std::vector<json::Value> replies) { replies_.assign(replies.begin(), replies.end()); }
  testing::PlatformReply next() {
    const std::lock_guard lock(mu_);
    if (replies_.empty()) return testing::errorReply(500, "exhausted", "no more answers");
    json::Value reply = replies_.front();
    replies_.pop_front();
    return testing::jsonReply(200, json::marshal(reply));
  }

  ActionRecovery recover() {
    return runAIActionRecovery(Context::background(), "", json::Value{{"model", "m"}}, failure, request, action, {},
                               log.logger);
  }
  std::vector<json::Value> submissions() const {
    std::vector<json::Value> out;
    for (const auto& sent : platform.requestsTo("/v1/agent-actions/ai/run-1/result")) out.push_back(json::parse(sent.body).value());
    return out;
  }

  testing::TempDir dir;
  const testing::ScopedEnv env{{{"TMPDIR", dir.path().string()}}};
  FakePlatform platform;
  Request request;
  platformclient::RuntimeAction action;
  const Error failure{"workflow action codex.install failed: npm broke"};
  testsupport::RecordedLog log;
  std::mutex mu_;
  std::deque<json::Value> replies_;
};

TEST_F(AIRecoveryTest, IneligibleRequestsAreNotSent) {
  using Change = std::function<void(Request&, platformclient::RuntimeAction&)>;
  const std::vector<Change> cases = {
      [](Request&, platformclient::RuntimeAction& a) { a.aiEnabled = false; },
      [](Request& r, platformclient::RuntimeAction&) { r.accessToken = "  "; },
      [](Request& r, platformclient::RuntimeAction&) { r.deviceId = ""; },
      [](Request& r, platformclient::RuntimeAction&) { r.apiUrl = " "; },
  };
  const Request saved = request;
  const auto savedAction = action;
  for (const auto& change : cases) {
    change(request, action);
    const ActionRecovery recovered = recover();
    EXPECT_FALSE(recovered.handled);
    ASSERT_FALSE(recovered.outcome);
    EXPECT_EQ(recovered.outcome.error().message(), failure.message());
    request = saved;
    action = savedAction;
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(AIRecoveryTest, AFirstCompletedAnswerSucceedsWithoutRunningAnything) {
  answers({answer(1, {{"schemaVersion", 1}, {"status", "completed"}})});
  const ActionRecovery recovered = recover();
  EXPECT_TRUE(recovered.handled);
  EXPECT_TRUE(recovered.outcome);
  const auto started = platform.requestsTo("/v1/agent-actions/ai/start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].header("Authorization"), "Bearer token-1");
  const json::Value body = json::parse(started[0].body).value();
  EXPECT_EQ(body["deviceId"], "device-1");
  EXPECT_EQ(body["actionId"], "act-1");
  EXPECT_EQ(body["environment"]["actionKey"], "codex.install");
  EXPECT_EQ(body["environment"]["actionPrompt"], "fix it");
  EXPECT_EQ(body["environment"]["staticError"], failure.message());
  EXPECT_EQ(body["environment"]["runtimeConfig"], (json::Value{{"model", "m"}}));
  EXPECT_TRUE(submissions().empty());
}

TEST_F(AIRecoveryTest, TurnsReportWhatRanAndTheFinalErrorKeepsTheirFailures) {
  const json::Value twoSteps = json::Value::array(
      {{{"interpreter", "shell"}, {"script", "echo authorization: Bearer abc"}}, {{"interpreter", "bash"}, {"script", "true"}}});
  answers({answer(1, scriptPlan(json::Value::array({{{"interpreter", "shell"}, {"script", "true"}}}), 2)),
           answer(2, scriptPlan(twoSteps)), answer(3, {{"schemaVersion", 1}, {"status", "failed"}})});
  const ActionRecovery recovered = recover();
  EXPECT_TRUE(recovered.handled);
  ASSERT_FALSE(recovered.outcome);
  EXPECT_EQ(recovered.outcome.error().message(), failure.message() + "\nAI 安装方案执行器不受支持\nAI 脚本解释器未注册: bash");

  const auto sent = submissions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::marshal(sent[0]),
            R"({"turn":1,"result":{"ok":false,"error":"AI 安装方案执行器不受支持","steps":null},)"
            R"("execution":{"runner":"script-v1","steps":[{"interpreter":"shell","script":"true"}]}})");
  EXPECT_EQ(sent[1]["turn"], 2);
  EXPECT_EQ(json::marshal(sent[1]["result"]),
            R"({"ok":false,"error":"AI 脚本解释器未注册: bash","steps":[{"interpreter":"shell","script":"[redacted]","ok":true}]})");
  EXPECT_EQ(sent[1]["execution"]["steps"], twoSteps);
}

TEST_F(AIRecoveryTest, AFixingPlanThenCompletedSucceeds) {
  const std::string marker = (dir / "fixed").string();
  answers({answer(1, scriptPlan(json::Value::array({{{"interpreter", "shell"}, {"script", "touch '" + marker + "'"}}}))),
           answer(2, {{"schemaVersion", 1}, {"status", "completed"}})});
  const ActionRecovery recovered = recover();
  EXPECT_TRUE(recovered.handled);
  EXPECT_TRUE(recovered.outcome) << recovered.outcome.error().message();
  EXPECT_TRUE(std::filesystem::exists(marker));
  ASSERT_EQ(submissions().size(), 1u);
  EXPECT_EQ(submissions()[0]["result"]["ok"], true);
}

TEST_F(AIRecoveryTest, ServiceFailuresEndTheConversation) {
  answers({answer(1, {{"schemaVersion", 1}, {"status", "failed"}, {"diagnosis", {{"code", "x"}, {"summary", "npm is too old"}}}})});
  ActionRecovery recovered = recover();
  ASSERT_FALSE(recovered.outcome);
  EXPECT_EQ(recovered.outcome.error().message(), failure.message() + "\nnpm is too old");
  EXPECT_TRUE(recovered.outcome.error().is(failure));

  answers({});
  recovered = recover();
  EXPECT_TRUE(recovered.handled);
  ASSERT_FALSE(recovered.outcome);
  EXPECT_TRUE(recovered.outcome.error().message().starts_with(failure.message() + "\nAI action fallback start failed: "))
      << recovered.outcome.error().message();

  answers({answer(1, scriptPlan(json::Value::array({{{"interpreter", "shell"}, {"script", "exit 3"}}})))});
  recovered = recover();
  ASSERT_FALSE(recovered.outcome);
  const std::string text = recovered.outcome.error().message();
  EXPECT_TRUE(text.starts_with(failure.message() + "\nAI script failed: ")) << text;
  EXPECT_NE(text.find("\nsubmit AI action result failed: "), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::agentjob

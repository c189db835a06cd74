#include "agent/agentjob/job_request.h"

#include <gtest/gtest.h>

#include "common/gofmt.h"

namespace orvane::agentjob {
namespace {

TEST(JobRequestTest, OptionalMembersStayEmptyAndAreLeftOutAgain) {
  const auto decoded = decodeJobRequest(json::parse(R"({"APIURL":"https://p.example","agentId":"codex",
                                                        "operation":"install","extra":1})")
                                            .value());
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->apiUrl, "https://p.example");
  EXPECT_TRUE(decoded->traceId.empty() && decoded->accessToken.empty() && decoded->accountId.empty() &&
              decoded->deviceId.empty());
  EXPECT_FALSE(decoded->removeUserData);
  EXPECT_EQ(decoded->resultVars, nullptr);
  EXPECT_EQ(json::marshal(toJson(*decoded)),
            R"({"apiUrl":"https://p.example","agentId":"codex","operation":"install"})");

  Request full = *decoded;
  full.traceId = "task-1";
  full.accessToken = "at";
  full.accountId = "acc";
  full.deviceId = "dev";
  full.removeUserData = true;
  full.actionOperation = "not written";
  EXPECT_EQ(json::marshal(toJson(full)),
            R"({"apiUrl":"https://p.example","agentId":"codex","operation":"install","traceId":"task-1",)"
            R"("accessToken":"at","accountId":"acc","deviceId":"dev","removeUserData":true})");
  EXPECT_EQ(decodeJobRequest(json::Value{{"operation", 3}}).error().message(),
            "json: cannot unmarshal number into Go value of type string");
}

TEST(JobRequestTest, CopiesShareTheResultVariables) {
  Request job;
  job.resultVars = std::make_shared<ResultVars>();
  Request step = job;
  (*step.resultVars)["INSTALL_DIR"] = "/opt/x";
  EXPECT_EQ(job.resultVars->at("INSTALL_DIR"), "/opt/x");
}

TEST(JobRequestTest, ResultRecord) {
  JobResult result;
  result.agentId = "codex";
  result.operation = "install";
  EXPECT_EQ(json::marshal(toJson(result)),
            R"({"agentId":"codex","operation":"install","status":"failed","message":""})");
  result.status = jobstatus::installed;
  result.message = "codex 安装完成";
  result.requiresReboot = true;
  EXPECT_EQ(json::marshal(toJson(result)), R"({"agentId":"codex","operation":"install","status":"installed",)"
                                           R"("message":"codex 安装完成","requiresReboot":true})");
}

TEST(JobRequestTest, RestartRequiredIsFoundThroughWrappingAndJoining) {
  const Error wrapped =
      errorf("Agent 脚本 s1 执行失败: %w", Error::join({Error("exit status 1"), errRestartRequired()}));
  const Error joined = Error::join({Error("report failed"), wrapped});
  EXPECT_TRUE(joined.is(errRestartRequired()));
  EXPECT_FALSE(Error(errRestartRequired().message()).is(errRestartRequired())) << "a copy of the text is another error";
  EXPECT_EQ(errRestartRequired().message(), "System restart required to continue Agent installation");
}

}  // namespace
}  // namespace orvane::agentjob

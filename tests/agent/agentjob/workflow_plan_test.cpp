#include "agent/agentjob/workflow_plan.h"

#include <gtest/gtest.h>

namespace orvane::agentjob {
namespace {

using platformclient::RuntimeConfig;
using platformclient::RuntimeScript;
using platformclient::RuntimeWorkflow;

RuntimeScript script(std::string id, std::string content, std::vector<std::string> platforms = {},
                     std::string sha256 = "") {
  RuntimeScript s;
  s.scriptId = std::move(id);
  s.platforms = std::move(platforms);
  s.interpreter = "shell";
  s.content = std::move(content);
  s.sha256 = std::move(sha256);
  return s;
}

RuntimeWorkflow workflow(std::string id, std::string operation, std::string platform,
                         std::vector<std::string> subPlatforms = {}, bool enabled = true) {
  RuntimeWorkflow w;
  w.workflowId = std::move(id);
  w.operation = std::move(operation);
  w.platform = std::move(platform);
  w.subPlatforms = std::move(subPlatforms);
  w.enabled = enabled;
  return w;
}

struct ChoiceCase {
  std::string name;
  std::vector<RuntimeWorkflow> workflows;
  std::string operation;
  std::string platform;
  std::string want;  // the chosen workflow's id; empty: none
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class WorkflowChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WorkflowChoiceTest, ChoosesAsTheTableSays) {
  const auto& tc = GetParam();
  RuntimeConfig config;
  config.workflows = tc.workflows;
  config.effectiveConfig = json::Value{{"k", 1}};
  config.capabilities = json::Value{{"sessions", true}};
  const auto plan = executionPlanFromRuntimeWorkflow(tc.operation, tc.platform, config);
  if (tc.want.empty()) {
    EXPECT_FALSE(plan.has_value());
    return;
  }
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->workflow.has_value());
  EXPECT_EQ(plan->workflow->workflowId, tc.want);
  EXPECT_EQ(plan->runnerKind, "workflow");
  EXPECT_EQ(plan->config, config.effectiveConfig);
  EXPECT_EQ(plan->capabilities, config.capabilities);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkflowChoiceTest,
    ::testing::Values(
        ChoiceCase{"short operation in capitals with blanks", {workflow("w", "launchApp", "linux-x64")}, " Launch ",
                   "linux-x64", "w"},
        ChoiceCase{"restart means the session", {workflow("app", "restartApp", "linux-x64"),
                                                 workflow("session", "restartSession", "linux-x64")},
                   "restart", "linux-x64", "session"},
        ChoiceCase{"stop means the session",
                   {workflow("app", "stopApp", "linux"), workflow("s", "stopSession", "linux")}, "STOP", "linux-x64",
                   "s"},
        ChoiceCase{"no canonical operation", {workflow("w", "preflight", "linux-x64")}, "preflight", "linux-x64", ""},
        ChoiceCase{"workflow operation compared exactly", {workflow("w", "LaunchApp", "linux-x64")}, "launchApp",
                   "linux-x64", ""},
        ChoiceCase{"family in any case", {workflow("w", "install", "Linux")}, "install", "linux-x64", "w"},
        ChoiceCase{"windows family for a windows key", {workflow("w", "install", "Windows")}, "install",
                   "windows-x64", "w"},
        ChoiceCase{"the family prefix is case-sensitive", {workflow("w", "install", "linux")}, "install", "LINUX-X64",
                   ""},
        ChoiceCase{"full key compared ignoring case", {workflow("w", "install", " linux-x64 ")}, "install",
                   "LINUX-X64", "w"},
        ChoiceCase{"another family never matches", {workflow("w", "install", "windows")}, "install", "linux-x64", ""},
        ChoiceCase{"first listed wins", {workflow("first", "install", "linux"), workflow("second", "install", "linux")},
                   "install", "linux-x64", "first"},
        ChoiceCase{"arm64 variant only for arm64 keys", {workflow("w", "install", "linux", {"ARM64"})}, "install",
                   "linux-x64", ""},
        ChoiceCase{"arm64 variant on an arm64 key", {workflow("w", "install", "linux", {"ARM64"})}, "install",
                   "linux-arm64", "w"},
        ChoiceCase{"x64 variant",
                   {workflow("arm", "install", "linux", {"arm64"}), workflow("x", "install", "linux", {"x64"})},
                   "install", "linux-x64", "x"},
        ChoiceCase{"a disabled workflow is skipped",
                   {workflow("off", "install", "linux", {}, false), workflow("on", "install", "linux")}, "install",
                   "linux-x64", "on"},
        ChoiceCase{"the only workflow disabled", {workflow("off", "install", "linux", {}, false)}, "install",
                   "linux-x64", ""}));

TEST(RuntimePlanFromWorkflowTest, UsesTheConfigurationsOwnPlatformAndAttachesItsFiles) {
  RuntimeConfig config;
  config.platform = "linux-x64";
  config.effectiveConfig = json::Value::object();
  config.workflows = {workflow("w", "detect", "linux")};
  config.scripts = {script("s1", "true")};
  config.configFiles.resize(1);
  config.configFiles[0].logicalPath = "settings.json";

  auto plan = runtimePlanFromWorkflow("detect", config);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->workflow->workflowId, "w");
  ASSERT_EQ(plan->scripts.size(), 1u);
  EXPECT_EQ(plan->scripts[0].scriptId, "s1");
  ASSERT_EQ(plan->configFiles.size(), 1u);

  config.platform = "windows-x64";
  auto other = runtimePlanFromWorkflow("detect", config);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "published runtime profile has no workflow for detect");
}

struct AttachCase {
  std::string name;
  std::string runner;
  json::Value methodConfig;
  json::Value want;  // the profile, when `wantError` is empty
  std::string wantError;
};
void PrintTo(const AttachCase& c, std::ostream* os) { *os << c.name; }

class AttachRegisteredScriptTest : public ::testing::TestWithParam<AttachCase> {};

const std::vector<RuntimeScript> kPublished = {
    script("install-cli", "npm i -g x", {"linux"}, "ab"),
    script("empty", ""),
};

TEST_P(AttachRegisteredScriptTest, AttachesAsTheTableSays) {
  const auto& tc = GetParam();
  auto profile = attachRegisteredScript(tc.runner, tc.methodConfig, kPublished);
  if (tc.wantError.empty()) {
    ASSERT_TRUE(profile.has_value()) << profile.error().message();
    EXPECT_EQ(json::marshal(*profile), json::marshal(tc.want));
  } else {
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().message(), tc.wantError);
  }
}

const json::Value kInstallProfile = json::parse(
    R"({"script":{"scriptId":"install-cli","platforms":["linux"],"interpreter":"shell",)"
    R"("content":"npm i -g x","sha256":"ab","signature":""}})")
                                        .value();

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachRegisteredScriptTest,
    ::testing::Values(
        AttachCase{"script runner", "script", {{"scriptId", "install-cli"}}, kInstallProfile, ""},
        AttachCase{"runner and identifier trimmed", " script ", {{"scriptId", " install-cli "}}, kInstallProfile, ""},
        AttachCase{"identifier key in any case", "script", {{"SCRIPTID", "install-cli"}}, kInstallProfile, ""},
        AttachCase{"other runners get their configuration back", "Script", {{"scriptId", 5}}, {{"scriptId", 5}}, ""},
        AttachCase{"no identifier", "script", json::Value::object(), {}, "script method must declare scriptId"},
        AttachCase{"identifier of blanks", "script", {{"scriptId", "  "}}, {}, "script method must declare scriptId"},
        AttachCase{"identifier not a text", "script", {{"scriptId", 5}}, {}, "script method must declare scriptId"},
        AttachCase{"configuration not an object", "script", json::Value::array(), {},
                   "script method must declare scriptId"},
        AttachCase{"unpublished script named as written", "script", {{"scriptId", " missing"}}, {},
                   R"(script " missing" is not published for this platform)"},
        AttachCase{"script without content", "script", {{"scriptId", "empty"}}, {},
                   R"(script "empty" is incomplete)"}));

}  // namespace
}  // namespace orvane::agentjob

#include "agent/platformclient/records.h"

#include <gtest/gtest.h>

namespace orvane::platformclient {
namespace {

// Every member of a runtime configuration, in declaration order, as the
// writer gives them: written back byte for byte after decoding.
constexpr std::string_view kFullConfig =
    R"({"agentId":"codex","capabilities":{"sessions":true,"n":1.5},"platform":"linux-x64","osVersion":"6.1.0",)"
    R"("agentVersion":"0.9.0","baseConfig":null,"effectiveConfig":{"systemRequirements":{"minimumOsVersion":"5.10"}},)"
    R"("matchedOverrides":[{"configId":"c1","ruleId":"r1","name":"n","platforms":["linux"],"apiPlatformIds":["a"],)"
    R"("groupIds":["g"],"modelIds":["m"],"modelRegex":"^m","agentVersionMin":"1","agentVersionMax":"2",)"
    R"("osVersionMin":"3","osVersionMax":"4","priority":7,"revision":9007199254740993,)"
    R"("updatedAt":"2024-05-01T10:00:00.5+08:00"}],"configRevision":"rev-3",)"
    R"("workflows":[{"workflowId":"w1","workflowKey":"install-default","operation":"install","name":"Install",)"
    R"("platform":"linux","subPlatforms":["x64"],"osVersionMin":"5","osVersionMax":"7",)"
    R"("osVersionRanges":[{"min":"5"},{"max":"7"}],"agentVersionMin":"1","agentVersionMax":"9",)"
    R"("agentVersionRanges":[{"min":"1","max":"9"}],"priority":10,"isDefault":true,"enabled":true,)"
    R"("state":"published","revision":4,"actions":[{"actionId":"a1","actionKey":"install","agentId":"codex",)"
    R"("platform":"linux","name":"Install","description":"d","enabled":true,"state":"published","revision":2,)"
    R"("aiEnabled":true,"aiPromptTemplate":"p","aiMaxTurns":3,"methods":[{"methodId":"m1","methodIndex":0,)"
    R"("scriptId":"s1","retryCount":2,"timeoutSeconds":600,"enabled":true,"useProxy":true}]}],)"
    R"("steps":[{"stepId":"st1","stepIndex":0,"actionId":"a1","continueOnFailure":false,"aiEnabled":true,)"
    R"("timeoutSeconds":900,"enabled":true}],"rules":[{"ruleId":"ru1","ruleIndex":1,"name":"rule",)"
    R"("subPlatforms":["arm64"],"osVersionRanges":[{"min":"1"}],"agentVersionRanges":[{"max":"2"}],"priority":1,)"
    R"("isDefault":false,"enabled":true}],"requiresProxy":true}],"configPaths":["~/.codex/config.toml"],)"
    R"("configFiles":[{"fileId":"f1","logicalPath":"config.toml","pathTemplate":"{{home}}/x","format":"toml",)"
    R"("operation":"merge","content":"a=1","mode":384,"variables":{"k":"v"}}],"scripts":[{"scriptId":"s1",)"
    R"("name":"install","description":"d","platforms":["linux"],"interpreter":"shell","content":"echo \u003cok\u003e",)"
    R"("sha256":"00","signature":"sig","signatureScheme":"ed25519"}],"supported":true,"supportRuleId":"sr",)"
    R"("supportReason":"ok"})";

TEST(RuntimeConfigRecordTest, WritesBackWhatItReadByteForByte) {
  auto decoded = decodeRuntimeConfig(json::parse(kFullConfig).value());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(json::marshal(toJson(*decoded)), kFullConfig);
  // A raw member received as null is present, and stays null.
  ASSERT_TRUE(decoded->baseConfig.has_value());
  EXPECT_TRUE(decoded->baseConfig->is_null());
}

TEST(RuntimeConfigRecordTest, WritesTheZeroRecordAsGoDoes) {
  EXPECT_EQ(json::marshal(toJson(RuntimeConfig{})),
            R"({"agentId":"","capabilities":null,"platform":"","baseConfig":null,"effectiveConfig":null,)"
            R"("matchedOverrides":null,"configRevision":"","workflows":null,"configPaths":null,"configFiles":null,)"
            R"("scripts":null,"supported":false})");
  EXPECT_EQ(json::marshal(toJson(RuntimeExecutionPlan{})), R"({"runnerKind":"","config":null})");
  EXPECT_EQ(json::marshal(toJson(DiagnosticEvent{})), R"({"time":"","level":"","message":""})");
}

TEST(RuntimeConfigRecordTest, DecodesLeniently) {
  auto decoded = decodeRuntimeConfig(
      json::parse(R"({"AGENTID":"codex","Workflows":[null,{"OPERATION":"install","x":1}],"unknown":[1]})").value());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->agentId, "codex");
  ASSERT_EQ(decoded->workflows.size(), 2u);
  EXPECT_EQ(decoded->workflows[1].operation, "install");
  EXPECT_FALSE(decoded->effectiveConfig.has_value());
}

TEST(RuntimeConfigRecordTest, RefusesMembersOfTheWrongType) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"workflows":{}})", "json: cannot unmarshal object into Go value of type []"},
      {R"({"workflows":[{"enabled":"yes"}]})", "json: cannot unmarshal string into Go value of type bool"},
      {R"({"matchedOverrides":[{"updatedAt":"yesterday"}]})", ""},
      {R"([])", "json: cannot unmarshal array into Go value of type platformclient.RuntimeConfig"},
  };
  for (const auto& [text, want] : cases) {
    auto decoded = decodeRuntimeConfig(json::parse(text).value());
    ASSERT_FALSE(decoded.has_value()) << text;
    if (!want.empty()) {
      EXPECT_EQ(decoded.error().message(), want) << text;
    }
  }
}

TEST(RuntimeExecutionPlanRecordTest, RoundTripsAWorkflowPlan) {
  const std::string text =
      R"({"runnerKind":"workflow","capabilities":{"a":1},"config":{"b":2},"permissions":[],)"
      R"("configFiles":[{"logicalPath":"p","format":"json","operation":"write","content":"{}","mode":0}],)"
      R"("scripts":[{"scriptId":"s","platforms":null,"interpreter":"node","content":"x","sha256":"","signature":""}],)"
      R"("workflow":{"workflowId":"w","workflowKey":"k","operation":"detect","platform":"linux","priority":0,)"
      R"("isDefault":false,"enabled":true,"revision":0,"actions":null,"steps":null,"requiresProxy":false}})";
  auto plan = decodeRuntimeExecutionPlan(json::parse(text).value());
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  ASSERT_TRUE(plan->workflow.has_value());
  EXPECT_EQ(json::marshal(toJson(*plan)), text);

  auto withoutWorkflow = decodeRuntimeExecutionPlan(json::parse(R"({"runnerKind":"script","workflow":null})").value());
  ASSERT_TRUE(withoutWorkflow.has_value());
  EXPECT_FALSE(withoutWorkflow->workflow.has_value());
}

TEST(AgentCatalogEntryRecordTest, RoundTripsAndChecksTheSortOrderRange) {
  const std::string text =
      R"({"agentId":"codex","displayName":"Codex","description":"d","publisher":"p","iconKey":"i","sortOrder":-3,)"
      R"("capabilities":{"x":[1,2]},"supportedPlatforms":["linux","*"],"official":true,"openSource":false,)"
      R"("repositoryUrl":"https://r","installCommand":"npm i","iconUrl":"https://i","apiCheck":null,)"
      R"("providerProfiles":[],"runtimeSettings":{"permissionProfiles":[]},"supportUrl":"https://s"})";
  auto entry = decodeAgentCatalogEntry(json::parse(text).value());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(json::marshal(toJson(*entry)), text);

  auto tooLarge = decodeAgentCatalogEntry(json::parse(R"({"sortOrder":2147483648})").value());
  ASSERT_FALSE(tooLarge.has_value());
  EXPECT_EQ(tooLarge.error().message(), "json: cannot unmarshal number 2147483648 into Go value of type int32");
}

}  // namespace
}  // namespace orvane::platformclient

// The rules of the agent layer that need no process: agent kinds by the
// profile's capabilities, the task job, the preflight's reading of the
// runtime configuration, the managed runtime's RuntimeSpec and the age
// of a stored value.

#include <gtest/gtest.h>

#include "desktop/agents/agent_actions.h"
#include "desktop/agents/agent_inventory.h"
#include "desktop/agents/app_runtimes.h"
#include "desktop/agents/install_preflight.h"
#include "desktop/agents/runtime_profiles.h"

namespace orvane::desktop {
namespace {

json::Value parse(const char* text) { return json::Value::parse(text); }

TEST(AgentKinds, OnlyTheExactValuesCount) {
  struct Case {
    const char* capabilities;
    bool session;
    bool managed;
  };
  const Case cases[] = {
      {R"({"sessionManagement":true})", true, false},
      {R"({"runtimeMode":"cli"})", true, false},
      {R"({"sessionManagement":"true"})", false, false},
      {R"({"runtimeMode":"CLI"})", false, false},
      {R"({"sessionManagement":false,"managedService":true})", false, true},
      {R"({"managedService":1})", false, false},
      {R"([true])", false, false},
      {R"(null)", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSessionAgent(parse(c.capabilities)), c.session) << c.capabilities;
    EXPECT_EQ(isManagedService(parse(c.capabilities)), c.managed) << c.capabilities;
  }
}

TEST(AgentTaskPayload, AbsentTextsAreEmptyAndTheUrlIsUntrimmed) {
  AgentActionRequest request;
  request.agent = "codex";
  request.action = AgentAction::uninstall;
  request.platformApiUrl = " http://p ";
  request.deviceId = "device-1";
  request.removeUserData = true;
  EXPECT_EQ(agentTaskPayload(request).dump(),
            R"({"apiUrl":" http://p ","agentId":"codex","operation":"uninstall","accessToken":"","accountId":"",)"
            R"("deviceId":"device-1","removeUserData":true})");
}

TEST(PreflightConfiguration, VersionsSpaceAndRequirements) {
  EXPECT_EQ(preflightTargetVersion(parse(R"({"agent":{"version":"  "},"node":{"version":"22.11.0"}})")), std::nullopt);
  EXPECT_EQ(preflightTargetVersion(parse(R"({"node":{"version":"22.11.0"}})")), "22.11.0");
  EXPECT_EQ(preflightTargetVersion(parse(R"({"agent":{"version":" 1.2 "}})")), " 1.2 ");
  EXPECT_EQ(preflightTargetVersion(parse(R"({"agent":{"version":3}})")), std::nullopt);
  EXPECT_EQ(preflightTargetVersion(parse("null")), std::nullopt);

  const std::pair<const char*, std::uint64_t> spaces[] = {
      {R"({})", 2147483648ULL},
      {R"({"installer":{"minimumFreeBytes":5000000000}})", 5000000000ULL},
      {R"({"installer":{"minimumFreeBytes":0}})", 0},
      {R"({"installer":{"minimumFreeBytes":-1}})", 2147483648ULL},
      {R"({"installer":{"minimumFreeBytes":1.5}})", 2147483648ULL},
      {R"({"installer":{"minimumFreeBytes":"9"}})", 2147483648ULL},
  };
  for (const auto& [config, bytes] : spaces) EXPECT_EQ(preflightSpaceBytes(parse(config)), bytes) << config;

  using List = std::vector<std::string>;
  EXPECT_EQ(preflightRequirements(parse(R"({"requirements":[" Node ","NPM",3,"","node"],"node":{}})")),
            (List{"node", "npm"}));
  EXPECT_EQ(preflightRequirements(parse(R"({"requirements":["git"],"node":null})")), (List{"git", "node", "npm"}));
  EXPECT_EQ(preflightRequirements(parse(R"({"requirements":"git"})")), List{});
  EXPECT_EQ(preflightRequirements(parse(R"({})")), List{});

  AgentRuntimeProfile profile;
  profile.runnerKind = " workflow";
  EXPECT_EQ(runnerPathSummary(profile, "/a::/a"), "runnerKind= workflow; pathEntries=3");
  EXPECT_EQ(runnerPathSummary(profile, std::nullopt), "runnerKind= workflow; pathEntries=0");
}

TEST(ManagedRuntimeSpec, TheDesktopsMembersAndNoOthers) {
  AgentActionRequest request;
  request.agent = "studio";
  request.workingDirectory = "  ";
  EXPECT_EQ(managedRuntimeSpec(request, "/opt/orvane-agent", "/c/studio.json").dump(),
            R"({"agentId":"studio","program":"/opt/orvane-agent","args":["profile","--agent","studio",)"
            R"("--operation","launchApp","--cache-file","/c/studio.json"],"runtimeCachePath":"/c/studio.json",)"
            R"x("urlPattern":"(?m)^dsh web:\\s+(https?://\\S+)","waitSeconds":180,"workingDirectory":null})x");
  request.workingDirectory = " /w ";
  EXPECT_EQ(managedRuntimeSpec(request, "/p", "/c")["workingDirectory"], " /w ");
}

TEST(StoredValueAge, FiveMinutesFromTheStamp) {
  const std::int64_t now = 1'000'000'000;
  struct Case {
    json::Value stored;
    bool fresh;
  };
  const Case cases[] = {
      {{{"updatedAt", now - 299999}}, true},
      {{{"updatedAt", now - 300000}}, false},
      {{{"updatedAt", now + 60000}}, true},
      {{{"updatedAt", 1.5}}, false},
      {{{"updatedAt", static_cast<double>(now)}}, false},
      {{{"updatedAt", -1}}, false},
      {{{"updatedAt", "1000000000"}}, false},
      {json::Value::object(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(storedValueFresh(c.stored, now), c.fresh) << c.stored.dump();
  EXPECT_TRUE(storedValueFresh({{"updatedAt", 5}}, -1));
}

}  // namespace
}  // namespace orvane::desktop

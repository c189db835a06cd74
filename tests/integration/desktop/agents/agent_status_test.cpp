// The cached agent inventory against the real daemon's state: the age
// rules of the stored list, the merge that keeps a known state through a
// failed detection, and the fallback to the stored list of any age.

#include <gtest/gtest.h>

#include "agent_commands_fixture.h"
#include "desktop/agents/agent_inventory.h"
#include "desktop/agents/detection.h"
#include "desktop/daemonclient/daemon_state.h"

namespace orvane::desktop {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;

AgentSnapshot snapshot(const std::string& id, const std::string& status) {
  AgentSnapshot s;
  s.id = id;
  s.status = status;
  return s;
}

class AgentStatusTest : public testing::AgentCommandsFixture {
 protected:
  void store(std::vector<AgentSnapshot> items, const json::Value& updatedAt) {
    json::Value list = json::Value::array();
    for (const AgentSnapshot& item : items) list.push_back(agentSnapshotValue(item));
    const auto written =
        writeDaemonState(AgentCommandsFixture::store(), kAgentSnapshotsKey, {{"items", list}, {"updatedAt", updatedAt}});
    ASSERT_TRUE(written) << written.error().message();
  }

  // The answer and whether the detection ran.
  std::pair<Result<std::vector<AgentSnapshot>>, bool> status(bool force = false) {
    bool detected = false;
    InventorySources sources;
    sources.nowMillis = [] { return kNow; };
    sources.detect = [&](std::string_view, const std::optional<std::string>&) -> Result<std::vector<AgentSnapshot>> {
      detected = true;
      if (!detection_) return fail("暂时无法获取 Agent 目录");
      return *detection_;
    };
    auto answer = agentStatus(AgentCommandsFixture::store(), "http://p", std::nullopt, force, sources);
    return {std::move(answer), detected};
  }

  std::vector<std::string> ids(const std::vector<AgentSnapshot>& list) {
    std::vector<std::string> result;
    for (const auto& s : list) result.push_back(s.id + ":" + s.status);
    return result;
  }

  std::optional<std::vector<AgentSnapshot>> detection_;
};

TEST_F(AgentStatusTest, AgeRulesOfTheStoredList) {
  // Fractional and text stamps never reach the daemon's state; the unit
  // table of the age rule covers them.
  const std::vector<AgentSnapshot> stored = {snapshot("amp", "not-installed"), snapshot("zed", "installed")};
  detection_ = std::vector<AgentSnapshot>{snapshot("amp", "installed")};
  struct Case {
    const char* name;
    json::Value updatedAt;
    bool served;
  };
  const Case cases[] = {
      {"aged 299999 ms", kNow - 299999, true},
      {"aged 300000 ms", kNow - 300000, false},
      {"stamped in the future", kNow + 60000, true},
      {"a negative stamp", -1, false},
  };
  for (const Case& c : cases) {
    store(stored, c.updatedAt);
    const auto [answer, detected] = status();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(detected, !c.served) << c.name;
    // Served: as stored. Rebuilt: merged and in id order.
    EXPECT_EQ(ids(*answer), c.served ? (std::vector<std::string>{"amp:not-installed", "zed:installed"})
                                     : (std::vector<std::string>{"amp:installed", "zed:installed"}))
        << c.name;
  }
  // A rebuilt list is stored with the time.
  auto kept = readDaemonState(AgentCommandsFixture::store(), kAgentSnapshotsKey);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((**kept)["updatedAt"], kNow);

  // Forced: detected even while fresh, still merged with the stored list.
  store(stored, kNow);
  const auto [forced, detected] = status(true);
  EXPECT_TRUE(detected);
  EXPECT_EQ(ids(*forced), (std::vector<std::string>{"amp:installed", "zed:installed"}));
}

TEST_F(AgentStatusTest, AFailedDetectionFallsBackAndKnownStatesSurvive) {
  // A failed detection answers the stored list whatever its age.
  store({snapshot("codex", "installed"), snapshot("gone", "not-installed"), snapshot("grok", "installed")},
        kNow - 3600000);
  const auto [fallback, ran] = status();
  EXPECT_TRUE(ran);
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ(ids(*fallback), (std::vector<std::string>{"codex:installed", "gone:not-installed", "grok:installed"}));

  // A stored "installed" survives "error"; "not-installed" replaces it; an
  // agent no longer detected keeps its entry.
  detection_ = std::vector<AgentSnapshot>{snapshot("codex", "error"), snapshot("grok", "not-installed"),
                                          snapshot("new", "broken")};
  const auto [merged, detected] = status();
  EXPECT_TRUE(detected);
  ASSERT_TRUE(merged);
  EXPECT_EQ(ids(*merged),
            (std::vector<std::string>{"codex:installed", "gone:not-installed", "grok:not-installed", "new:broken"}));
}

TEST_F(AgentStatusTest, ArgumentsAreCheckedBeforeAnyProcessStarts) {
  EXPECT_EQ(failure("refresh_agent_runtime_cache", {{"apiUrl", "http://p"}, {"accessToken", "  "}, {"agentVersions", json::Value::object()}}),
            "刷新 Agent 本地配置需要有效的账户和 API 连接");
  const std::string numeric = failure("refresh_agent_runtime_cache",
                                      {{"apiUrl", "http://p"}, {"accessToken", "t"}, {"agentVersions", {{"codex", 1}}}});
  EXPECT_TRUE(numeric.starts_with("invalid args `agentVersions` for command `refresh_agent_runtime_cache`")) << numeric;
  EXPECT_FALSE(std::filesystem::exists(stateDir())) << "no daemon should have started";
}

}  // namespace
}  // namespace orvane::desktop

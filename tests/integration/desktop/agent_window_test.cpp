// An agent's life driven from the page of the real window: installed by
// the daemon's job runner from a loopback platform service (the bash install
// script fetches a file with the download mode), followed to its end, found
// installed, started as a terminal session and uninstalled.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_platform.h"
#include "support/lifecycle_agent.h"
#include "support/range_server.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"
#include "support/desktop_daemons.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kToken = "window-token-c41";

class AgentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"/v1/devices/register", "/v1/account/agents/state", "/v1/diagnostics/events"}) {
      platform.route("POST", path, [](const testing::RecordedRequest&) {
        return testing::jsonReply(200, R"({"deviceId":"device-1"})");
      });
    }
    files.serve("/pkg.bin", testing::patternFile(512 * 1024));
    agent.downloadBeforeInstall(files.baseURL() + "/pkg.bin");
    nlohmann::ordered_json config = agent.runtimeConfig();
    config["capabilities"] = {{"sessionManagement", true}};
    agent.publishOn(platform, config);

    std::map<std::string, std::string> env = dir.childEnvironment();
    env["SSL_CERT_FILE"] = files.caFile().string();
    env.erase("ORVANE_ACCESS_TOKEN");
    driver = std::make_unique<testing::WebDriver>(
        testing::WebDriver::Options{.program = ORVANE_DESKTOP_BIN, .env = env, .screen = {1280, 720}});
    ASSERT_TRUE(driver->ready());
    auto started = driver->startSession();
    ASSERT_TRUE(started) << started.error().message();
  }
  ~AgentWindowTest() override {
    // The session host outlives the daemon: stop what is left through it.
    if (driver && !sessionId.empty()) (void)invoke("session_stop", {{"sessionId", sessionId}});
    driver.reset();
    stopDaemonsOf(dir);
  }

  json invoke(const std::string& command, const json& args = json::object()) {
    auto answer = driver->invokeCommand(command, args);
    EXPECT_TRUE(answer) << command << ": " << answer.error().message();
    return answer ? *answer : json();
  }

  // The command's value; the test fails on an error.
  json value(const std::string& command, const json& args = json::object()) {
    const json answer = invoke(command, args);
    EXPECT_TRUE(answer.contains("value")) << command << ": " << answer.dump();
    return answer.value("value", json());
  }

  json action(const std::string& word) {
    return value("agent_action", {{"request",
                                   {{"agent", "codex"},
                                    {"action", word},
                                    {"platformApiUrl", platform.baseURL()},
                                    {"accessToken", kToken}}}});
  }

  std::string statusOfAgent() {
    const json list = value("agent_status", {{"platformApiUrl", platform.baseURL()}, {"force", true}});
    for (const json& item : list)
      if (item.value("id", "") == "codex") return item.value("status", "");
    return "(absent) " + list.dump();
  }

  // Polls agent_task_status to the task's end; every reply seen.
  std::vector<json> follow(const std::string& taskId) {
    std::vector<json> replies;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      replies.push_back(value("agent_task_status", {{"taskId", taskId}}));
      if (replies.back().value("done", false) || replies.back().is_null()) break;
      std::this_thread::sleep_for(100ms);
    }
    return replies;
  }

  testing::TempDir dir;
  testing::FakePlatform platform;
  testing::RangeServer files{{.tls = true}};
  testing::LifecycleAgent agent{"codex", dir / "install"};
  std::unique_ptr<testing::WebDriver> driver;
  std::string sessionId;
};

TEST_F(AgentWindowTest, InstallFollowStartAndUninstallFromThePage) {
  EXPECT_EQ(statusOfAgent(), "not-installed");

  const json submitted = action("install");
  // The message depends on whether the task's first log line is written yet.
  EXPECT_EQ(submitted["snapshot"].value("status", ""), "installing") << submitted.dump();
  const std::string taskId = submitted.value("taskId", "");
  ASSERT_FALSE(taskId.empty()) << submitted.dump();
  const std::vector<json> replies = follow(taskId);
  const json& done = replies.back();
  ASSERT_EQ(done.value("ok", false), true) << done.dump();
  EXPECT_EQ(done.value("message", ""), "codex 安装完成");
  EXPECT_EQ(done.value("progress", 0), 100);
  // Progress never goes back while the phases' texts change.
  int progress = 0;
  for (const json& reply : replies) {
    EXPECT_GE(reply.value("progress", 0), progress) << reply.dump();
    progress = reply.value("progress", 0);
    EXPECT_FALSE(reply.value("message", "").empty()) << reply.dump();
  }

  const json log = value("agent_task_log", {{"taskId", taskId}});
  ASSERT_TRUE(log.is_string()) << log.dump();
  // The job inspected the machine first and logged what it found.
  for (const char* line : {"runtime environment inspected", "download completed", "installed 1.0.0", "install job completed"})
    EXPECT_NE(log.get<std::string>().find(line), std::string::npos) << line << "\n" << log.get<std::string>();
  EXPECT_EQ(log.get<std::string>().find(kToken), std::string::npos);

  EXPECT_EQ(statusOfAgent(), "installed");

  const json started = action("start");
  EXPECT_EQ(started.value("message", ""), "Codex 会话已启动") << started.dump();
  sessionId = started.contains("session") ? started["session"].value("sessionId", "") : "";
  ASSERT_FALSE(sessionId.empty()) << started.dump();
  const json listed = value("session_list");
  bool found = false;
  for (const json& session : listed)
    found = found || session.value("sessionId", "") == sessionId;
  EXPECT_TRUE(found) << listed.dump();

  const json removal = action("uninstall");
  const std::vector<json> removed = follow(removal.value("taskId", ""));
  EXPECT_EQ(removed.back().value("message", ""), "codex 卸载完成") << removed.back().dump();
  EXPECT_EQ(statusOfAgent(), "not-installed");
}

}  // namespace
}  // namespace orvane::desktop

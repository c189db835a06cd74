// The seven agent actions of the page on the real path: the daemon's job
// runner installs, upgrades and uninstalls agents whose lifecycle scripts
// are bash (the install fetches a file with the download mode), the
// runtime-profile and profile modes detect and launch them, and every run of
// the agent program is recorded. One agent of each kind: a session agent, a
// managed service the daemon runs until it shows its address, and an app
// agent whose operations are plain scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "agent_commands_fixture.h"
#include "desktop/agents/app_runtimes.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/daemonclient/commands/daemon_commands.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/sessions/commands/session_view_commands.h"
#include "desktop/sessions/session_store.h"
#include "support/fake_platform.h"
#include "support/lifecycle_agent.h"
#include "support/range_server.h"
#include "support/recording_agent.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvane::testing::LifecycleAgent;
using ::orvane::testing::shellQuoted;

constexpr const char* kToken = "lifecycle-token-7f3a";

// A bash service on the runtime's port that prints its address line after
// a short delay, as the managed service's launch workflow.
constexpr const char* kServiceScript =
    "python3 -m http.server --bind 127.0.0.1 \"$ORVANE_RUNTIME_PORT\" >/dev/null 2>&1 &\n"
    "sleep 0.4\n"
    "echo \"dsh web: http://127.0.0.1:$ORVANE_RUNTIME_PORT/studio\"\n"
    "wait\n";

class AgentLifecycleTest : public testing::AgentCommandsFixture {
 protected:
  AgentLifecycleTest() {
    agentProgram_ = fs::canonical(ORVANE_AGENT_RECORDING);
    fs::create_directories(dir_ / "bin");
    ::orvane::testing::writeFile(dir_ / "bin" / "xdg-open",
                                 "#!/bin/sh\necho \"$1\" >> " + shellQuoted((dir_ / "opened").string()) + "\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    files_.serve("/pkg.bin", ::orvane::testing::patternFile(256 * 1024));
    for (const char* path : {"/v1/devices/register", "/v1/account/agents/state", "/v1/diagnostics/events"}) {
      platform_.route("POST", path, [](const ::orvane::testing::RecordedRequest&) {
        return ::orvane::testing::jsonReply(200, R"({"deviceId":"device-1"})");
      });
    }
    // The real session layer over a store of the desktop's.
    state_.manage(std::make_unique<SessionStore>());
    CommandContext context(state_, mainThread_);
    sessions_ = sessionLayerSide(defaultSessionNeighbours())(context);
    registerSessionCommands(registry_);
    registerDaemonCommands(registry_);
  }

  ~AgentLifecycleTest() override {
    // Session hosts and app runtimes outlive their daemon.
    if (auto endpoint = ensureTaskDaemon(store())) {
      if (auto listed = runTaskHelper(store(), *endpoint, "session_list", std::nullopt)) {
        for (const json::Value& session : listed->sessions)
          (void)runTaskHelper(store(), *endpoint, "session_stop", session.value("sessionId", ""));
      }
      for (const auto& agent : agents_)
        (void)runTaskHelper(store(), *endpoint, "runtime_stop", std::nullopt, json::Value{{"agentId", agent.agentId()}});
    }
  }

  // Adds an agent with the given capabilities and extra workflows to the
  // catalog; the install script first downloads a file.
  LifecycleAgent& addAgent(const std::string& id, json::Value capabilities,
                           const std::map<std::string, std::string>& scripts = {}) {
    LifecycleAgent& agent = agents_.emplace_back(id, dir_ / ("install-" + id));
    agent.downloadBeforeInstall(files_.baseURL() + "/pkg.bin");
    for (const auto& [operation, text] : scripts) agent.script(operation, text);
    capabilities_[id] = std::move(capabilities);
    return agent;
  }

  void publish() {
    std::vector<nlohmann::ordered_json> catalog;
    for (const auto& agent : agents_) {
      nlohmann::ordered_json config = agent.runtimeConfig();
      config["capabilities"] = nlohmann::ordered_json::parse(capabilities_.at(agent.agentId()).dump());
      agent.publishOn(platform_, config);
      catalog.push_back(::orvane::testing::catalogEntryDocument(agent.agentId(), {"linux"}));
    }
    const std::string answer = ::orvane::testing::catalogAnswer(catalog);
    platform_.route("GET", "/v1/agents/catalog", [answer](const ::orvane::testing::RecordedRequest&) {
      return ::orvane::testing::jsonReply(200, answer);
    });
  }

  json::Value request(const std::string& agent, const std::string& action) const {
    return {{"request",
             {{"agent", agent},
              {"action", action},
              {"platformApiUrl", platform_.baseURL()},
              {"accessToken", kToken},
              {"workingDirectory", (dir_ / "home").string()}}}};
  }

  // Submits a task action and follows it with agent_task_status to its end;
  // the phases seen, in order, and the last reply.
  json::Value runTask(const std::string& agent, const std::string& action, std::vector<std::string>& phases) {
    const json::Value first = value("agent_action", request(agent, action));
    EXPECT_EQ(first["ok"], false) << first;
    EXPECT_EQ(first["done"], false) << first;
    const std::string taskId = first.value("taskId", "");
    json::Value reply = first;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; !reply.value("done", false);) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the task did not end: " << reply;
        break;
      }
      std::this_thread::sleep_for(20ms);
      reply = value("agent_task_status", {{"taskId", taskId}});
      const std::string phase = reply.value("phase", "");
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    return reply;
  }

  // What the desktop ran since the last call, one word per run: the mode
  // and its action or operation. The daemon's own children (jobs,
  // downloads, runtimes and session programs run from the cache file) are
  // left out.
  std::vector<std::string> desktopRuns() {
    const auto runs = ::orvane::testing::recordedRuns(dir_ / "runs.jsonl");
    std::vector<std::string> words;
    for (std::size_t i = seenRuns_; i < runs.size(); ++i) {
      const auto& run = runs[i];
      const std::string mode(run.mode());
      if (mode == "daemon" || mode == "job" || mode == "download" || run.argsMention("--cache-file")) continue;
      std::string word = mode;
      for (std::size_t a = 2; a + 1 < run.args.size(); ++a)
        if (run.args[a] == "--action" || run.args[a] == "--operation") word += ":" + run.args[a + 1];
      words.push_back(word);
    }
    seenRuns_ = runs.size();
    return words;
  }

  std::string snapshotStatus(const std::string& agent) {
    for (const json::Value& item : value("agent_status", {{"platformApiUrl", platform_.baseURL()}}))
      if (item["id"] == agent) return item.value("status", "");
    return "";
  }

  std::vector<json::Value> actionRecords() {
    std::vector<json::Value> found;
    for (json::Value& record : records())
      if (record["errorClass"] == "agent_action_failed") found.push_back(std::move(record));
    return found;
  }

  // Installs, then detects: the agent is known as installed.
  void install(const std::string& agent) {
    std::vector<std::string> phases;
    const json::Value done = runTask(agent, "install", phases);
    ASSERT_EQ(done["ok"], true) << done << value("agent_task_log", {{"taskId", done["taskId"]}});
    ASSERT_EQ(value("agent_action", request(agent, "detect"))["snapshot"]["status"], "installed");
    (void)desktopRuns();
  }

  ::orvane::testing::FakePlatform platform_;
  ::orvane::testing::RangeServer files_{{.tls = true}};
  std::deque<LifecycleAgent> agents_;
  std::map<std::string, json::Value> capabilities_;
  std::size_t seenRuns_ = 0;
  const std::string path_ = (dir_ / "bin").string() + ":" + std::getenv("PATH");
  const ::orvane::testing::ScopedEnv runEnv_{{{"PATH", path_},
                                              {"SSL_CERT_FILE", files_.caFile().string()},
                                              {"ORVANE_ACCESS_TOKEN", std::nullopt},
                                              {::orvane::testing::kRecordFileVariable, (dir_ / "runs.jsonl").string()}}};
};

TEST_F(AgentLifecycleTest, SessionAgent) {
  addAgent("codex", {{"sessionManagement", true}});
  publish();
  (void)value("agent_task_list");  // the daemon is up before the runs count
  (void)desktopRuns();

  // Detection before an install: the profile mode runs the detect script.
  json::Value detected = value("agent_action", request("codex", "detect"));
  EXPECT_EQ(detected["ok"], true);
  EXPECT_EQ(detected["message"], "Codex检测完成");
  EXPECT_EQ(detected["snapshot"]["status"], "not-installed");
  EXPECT_EQ(desktopRuns(), (std::vector<std::string>{"catalog", "task:state_get", "runtime-profile:detect",
                                                     "profile:detect", "task:state_get", "task:state_put"}));

  // A start before the install is refused by the installed check.
  EXPECT_EQ(failure("agent_action", request("codex", "start")), "Codex 尚未安装，请先完成安装");

  // Install: the job downloads, runs the script and completes.
  std::vector<std::string> phases;
  json::Value done = runTask("codex", "install", phases);
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["message"], "codex 安装完成");
  EXPECT_EQ(done["progress"], 100);
  EXPECT_EQ(done["snapshot"]["status"], "installed");
  EXPECT_EQ(phases.back(), "completed");
  const std::string log = value("agent_task_log", {{"taskId", done["taskId"]}}).get<std::string>();
  for (const char* line : {"download completed", "installed 1.0.0", "install job completed"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find(kToken), std::string::npos);

  detected = value("agent_action", request("codex", "detect"));
  EXPECT_EQ(detected["snapshot"]["status"], "installed");
  EXPECT_EQ(detected["snapshot"]["version"], "1.0.0");

  phases.clear();
  done = runTask("codex", "upgrade", phases);
  EXPECT_EQ(done["message"], "codex 升级完成") << done;
  (void)desktopRuns();

  // Start: a session of the agent in the daemon, listed by the page's
  // session list; stop and restart belong to the session page then.
  const json::Value started = value("agent_action", request("codex", "start"));
  EXPECT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["message"], "Codex 会话已启动");
  const std::string sessionId = started["session"].value("sessionId", "");
  EXPECT_FALSE(sessionId.empty()) << started;
  const json::Value listed = value("session_list");
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["sessionId"], sessionId);
  EXPECT_EQ(listed[0]["status"], "running");
  for (const char* action : {"stop", "restart"})
    EXPECT_EQ(failure("agent_action", request("codex", action)), "会话型 Agent 请在会话页面停止具体会话") << action;

  // Uninstall stops the agent's sessions before the task is submitted.
  phases.clear();
  done = runTask("codex", "uninstall", phases);
  EXPECT_EQ(done["message"], "codex 卸载完成") << done;
  EXPECT_EQ(done["snapshot"]["status"], "not-installed");
  for (const json::Value& session : value("session_list"))
    EXPECT_NE(session.value("status", ""), "running") << session;
  EXPECT_EQ(value("agent_action", request("codex", "detect"))["snapshot"]["status"], "not-installed");
  // With no live session, stop and restart still name the session page.
  EXPECT_EQ(failure("agent_action", request("codex", "stop")), "会话型 Agent 请在会话页面操作具体会话");

  const auto recorded = actionRecords();
  std::vector<std::string> seen;
  for (const auto& record : recorded)
    seen.push_back(record.value("operation", "") + " " + record.value("errorMessage", ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"start Agent 操作失败", "install Agent 操作未成功",
                                            "upgrade Agent 操作未成功", "stop Agent 操作失败",
                                            "restart Agent 操作失败", "uninstall Agent 操作未成功",
                                            "stop Agent 操作失败"}));
}

TEST_F(AgentLifecycleTest, ManagedService) {
  addAgent("web-studio", {{"managedService", true}}, {{"launchApp", kServiceScript}, {"restartApp", kServiceScript}});
  addAgent("quiet-studio", {{"managedService", true}}, {{"launchApp", "sleep 60\n"}});
  publish();
  install("web-studio");

  const json::Value started = value("agent_action", request("web-studio", "start"));
  EXPECT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["message"], "Web Studio 已启动");
  const std::string url = started.value("launchUrl", "");
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/studio")) << started;
  EXPECT_EQ(::orvane::testing::readFile(dir_ / "opened"), url + "\n");
  const std::vector<std::string> runs = desktopRuns();
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "task:runtime_start"), 1) << ::testing::PrintToString(runs);
  EXPECT_GE(std::count(runs.begin(), runs.end(), "task:runtime_status"), 1) << ::testing::PrintToString(runs);
  const json::Value runtimes = value("agent_runtime_list");
  ASSERT_EQ(runtimes.size(), 1u) << runtimes;
  EXPECT_EQ(runtimes[0]["status"], "ready");
  EXPECT_EQ(runtimes[0]["url"], url);

  // Restart stops the service and starts it again on a new port.
  const json::Value restarted = value("agent_action", request("web-studio", "restart"));
  EXPECT_EQ(restarted["message"], "Web Studio 已启动") << restarted;
  EXPECT_NE(restarted.value("launchUrl", ""), url);
  const json::Value stopped = value("agent_action", request("web-studio", "stop"));
  EXPECT_EQ(stopped["message"], "Web Studio 已停止") << stopped;
  EXPECT_EQ(value("agent_runtime_list")[0]["status"], "stopped");

  // A service that never shows its address is not ready at the limit.
  install("quiet-studio");
  AgentActionRequest quiet;
  quiet.agent = "quiet-studio";
  quiet.action = AgentAction::start;
  quiet.platformApiUrl = platform_.baseURL();
  auto profile = fetchRuntimeProfile(store(), quiet, defaultRuntimeProfile("quiet-studio"), "launchApp");
  ASSERT_TRUE(profile) << profile.error().message();
  const RuntimeWait wait{.limit = 1500ms, .pollPause = 50ms, .now = {}, .sleep = {}};
  auto launched = launchManagedRuntime(store(), quiet, *profile, wait);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message(), "Quiet Studio 服务未就绪（starting），请查看应用启动日志");
  EXPECT_EQ(::orvane::testing::readFile(dir_ / "opened"), url + "\n" + restarted.value("launchUrl", "") + "\n");
}

TEST_F(AgentLifecycleTest, AppAgent) {
  const std::string appLog = shellQuoted((dir_ / "app.log").string());
  addAgent("app-agent", json::Value::object(),
           {{"launchApp", "echo \"launch $ORVANE_AGENT_VERSION\" >> " + appLog + "\n"},
            {"stopApp", "echo stop >> " + appLog + "\n"},
            {"restartApp", "echo restart >> " + appLog + "\n"}});
  publish();
  install("app-agent");

  const json::Value started = value("agent_action", request("app-agent", "start"));
  EXPECT_EQ(started, json::Value::parse(R"({"ok":true,"done":true,"message":"App Agent 已打开","taskId":null,)"
                                        R"("snapshot":{"id":"app-agent","status":"installed","version":null,)"
                                        R"("path":null,"detail":null,"logPath":null},"session":null})"));
  EXPECT_EQ(desktopRuns(), (std::vector<std::string>{"catalog", "task:state_get", "runtime-profile:detect",
                                                     "task:state_get", "runtime-profile:launchApp", "task:state_get",
                                                     "runtime-profile:detect", "task:state_get", "task:state_get",
                                                     "profile:launchApp"}));
  EXPECT_EQ(value("agent_action", request("app-agent", "restart"))["message"], "App Agent 已重启");
  EXPECT_EQ(value("agent_action", request("app-agent", "stop"))["message"], "App Agent 已停止");
  EXPECT_EQ(::orvane::testing::readFile(dir_ / "app.log"), "launch 1.0.0\nrestart\nstop\n");

  // The installed check trusts the stored state until a detection says
  // otherwise.
  std::vector<std::string> phases;
  EXPECT_EQ(runTask("app-agent", "uninstall", phases)["snapshot"]["status"], "not-installed");
  EXPECT_EQ(snapshotStatus("app-agent"), "installed");
  EXPECT_EQ(value("agent_action", request("app-agent", "detect"))["snapshot"]["status"], "not-installed");
  EXPECT_EQ(failure("agent_action", request("app-agent", "start")), "App Agent 尚未安装，请先完成安装");
  EXPECT_EQ(::orvane::testing::readFile(dir_ / "app.log"), "launch 1.0.0\nrestart\nstop\n");
}

}  // namespace
}  // namespace orvane::desktop

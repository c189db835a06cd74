// Sessions started, resumed, stopped, restarted and renamed by the desktop's
// session services through the real daemon and session hosts. The catalog
// and runtime profiles are a test's own (their services are not the
// subject); each profile's cache file publishes start and resume workflows
// whose bash script prints the session's environment and waits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "desktop/agentconfig/api_routes.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/session_control.h"
#include "desktop/sessions/session_list.h"
#include "desktop/sessions/session_neighbours.h"
#include "desktop/sessions/session_start.h"
#include "desktop/sessions/session_store.h"
#include "support/desktop_folders.h"
#include "support/fake_platform.h"
#include "support/lifecycle_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Prints what the session was started with, then keeps it running.
constexpr std::string_view kSessionScript =
    R"(printf 'OP=%s NATIVE=%s PROFILE=%s DIR=%s PATH=%s FOREGROUND=%s PROXY=%s|\n' "$ORVANE_PROFILE_OPERATION" )"
    R"("$ORVANE_NATIVE_SESSION_ID" "$ORVANE_PERMISSION_PROFILE" "$PWD" "$PATH" "$ORVANE_FOREGROUND" "${HTTP_PROXY:-none}"; )"
    R"(exec sleep 600)";

class SessionControlTest : public ::testing::Test {
 protected:
  SessionControlTest() {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "tools");
    fs::create_symlink(ORVANE_AGENT_BIN, dir_ / "bin" / "orvane-agent");
    DaemonClientWiring wiring;
    wiring.locateAgent = [this] { return locateAgentProgram({.resources = std::nullopt, .program = dir_ / "bin"}); };
    wiring.diagnostics = &diagnostics_;
    tasks_.emplace(std::move(wiring));
    neighbours_ = testNeighbours();
  }

  ~SessionControlTest() override {
    if (auto endpoint = ensureTaskDaemon(*tasks_)) {
      if (auto listed = runTaskHelper(*tasks_, *endpoint, "session_list")) {
        for (const json::Value& session : listed->sessions)
          (void)runTaskHelper(*tasks_, *endpoint, "session_stop", session["sessionId"].get<std::string>());
      }
    }
    tasks_.reset();
  }

  // A profile whose cache runs kSessionScript for "start" and "resume".
  AgentRuntimeProfile profileFor(const std::string& agent, bool resumable) const {
    const fs::path cache = dir_ / ("cache-" + agent + ".json");
    testing::LifecycleAgent published(agent, dir_ / ("agent-" + agent));
    published.clearScripts();
    published.script("startSession", std::string(kSessionScript));
    published.script("resumeSession", std::string(kSessionScript));
    nlohmann::ordered_json config = published.runtimeConfig();
    config["effectiveConfig"]["runtime"] = {{"permissionProfiles", {{"full", nlohmann::ordered_json::array()}}}};
    published.writeCache(cache, config);
    AgentRuntimeProfile profile;
    profile.runnerKind = "workflow";
    profile.capabilities = resumable ? json::parse(R"({"supportedOperations":["startSession","resumeSession"]})").value()
                                     : json::Value::object();
    profile.config = json::parse(R"({"runtime":{"permissionProfiles":{"full":{}}},"session":{"kind":"test"}})").value();
    profile.cachePath = cachePath.value_or(cache.string());
    return profile;
  }

  SessionNeighbours testNeighbours() {
    SessionNeighbours n = defaultSessionNeighbours();
    n.lookupCatalogAgent = [](TaskStore&, const AgentActionRequest&) -> Result<AgentRuntimeProfile> { return AgentRuntimeProfile{}; };
    n.fetchRuntimeProfile = [this](TaskStore&, const AgentActionRequest& request, const AgentRuntimeProfile&,
                                   std::string_view operation) -> Result<AgentRuntimeProfile> {
      const std::lock_guard lock(mu_);
      operations_.emplace_back(operation);
      return profileFor(request.agent, request.agent != "plain-agent");
    };
    n.refreshAgentSnapshot = [](TaskStore&, std::string_view, const AgentRuntimeProfile&) -> Status { return {}; };
    n.toolSearchDirs = [this] { return std::vector<std::string>{(dir_ / "tools").string()}; };
    n.agentProxyAddress = [](TaskStore&, std::string_view) -> Result<std::optional<std::string>> {
      return std::optional<std::string>();
    };
    // The records the tests write into the store stand as the list: the
    // daemon's merge would replace the native ids they set.
    n.listSessions = [](TaskStore&, SessionStore& sessions) { return sortedSessions(sessions); };
    return n;
  }

  AgentActionRequest request(const std::string& agent) const {
    AgentActionRequest r;
    r.agent = agent;
    r.action = AgentAction::start;
    r.platformApiUrl = "http://127.0.0.1:9";
    r.accountId = "acct-1";
    return r;
  }

  Result<AgentTaskReply> start(const AgentActionRequest& r) { return startAgentSession(*tasks_, sessions_, neighbours_, r); }

  std::string endpoint() { return ensureTaskDaemon(*tasks_).value(); }

  // The daemon's copy of a session.
  json::Value daemonSession(const std::string& id) {
    auto listed = runTaskHelper(*tasks_, endpoint(), "session_list");
    EXPECT_TRUE(listed);
    if (listed)
      for (const json::Value& session : listed->sessions)
        if (session["sessionId"] == id) return session;
    return nullptr;
  }

  // The session's output once it holds `needle` (within 10 s), else all of it.
  std::string outputOf(const std::string& id, const std::string& needle = "|") {
    std::string output;
    std::uint64_t cursor = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      auto polled = runTaskHelper(*tasks_, endpoint(), "session_attach", id, json::Value{{"sessionId", id}, {"cursor", cursor}});
      if (polled && polled->value) {
        cursor = (*polled->value)["cursor"].get<std::uint64_t>();
        output += encoding::base64StdDecode((*polled->value)["output"].get<std::string>()).value_or("");
      }
      std::this_thread::sleep_for(50ms);
    }
    return output;
  }

  std::optional<SessionRecord> held(const std::string& id) {
    BreakableLock lock(sessions_.mu);
    const auto found = sessions_.sessions.find(id);
    if (found == sessions_.sessions.end()) return std::nullopt;
    return found->second;
  }

  std::vector<std::string> operations() {
    const std::lock_guard lock(mu_);
    return operations_;
  }

  std::vector<json::Value> records() const { return dir_.diagnosticsRecords(); }

  DesktopFolders dir_;
  const testing::ScopedEnv proxy_{"HTTP_PROXY", "http://127.0.0.1:9"};
  ClientDiagnostics diagnostics_{{.enabled = {},
                                  .logDirectory = [this]() -> Result<fs::path> { return dir_.dataFolder() / "logs"; },
                                  .unixMillis = {},
                                  .replaceFile = {},
                                  .showFolder = {}}};
  std::optional<TaskStore> tasks_;
  SessionStore sessions_;
  SessionNeighbours neighbours_;
  std::optional<std::string> cachePath;
  std::mutex mu_;
  std::vector<std::string> operations_;
};

TEST_F(SessionControlTest, FreshStartRunsTheSessionWithItsIdentityAndKeepsTheRecord) {
  auto reply = start(request("claude-code"));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_TRUE(reply->ok && reply->done);
  EXPECT_EQ(reply->message, "Claude Code 会话已启动");
  ASSERT_TRUE(reply->snapshot && reply->session);
  EXPECT_EQ(reply->snapshot->id, "claude-code");
  EXPECT_EQ(reply->snapshot->status, "installed");
  const SessionRecord& record = *reply->session;
  EXPECT_TRUE(record.sessionId.starts_with("session-"));
  EXPECT_EQ(record.sessionName, "Claude Code 会话");
  EXPECT_FALSE(record.nameCustomized);
  EXPECT_EQ(record.status, "running");
  EXPECT_EQ(record.accountId, "acct-1");
  EXPECT_EQ(record.permissionProfile, "default");
  EXPECT_TRUE(record.resumeSupported);
  EXPECT_EQ(record.resumeMode, "id");
  EXPECT_EQ(record.nativeSessionState, "confirmed");
  ASSERT_TRUE(record.nativeSessionId);
  EXPECT_EQ(record.nativeSessionId->size(), 36u);
  EXPECT_EQ(fs::path(record.workingDirectory).parent_path(), dir_.home() / "Orvane" / "workspace");
  EXPECT_EQ(held(record.sessionId), record);
  EXPECT_EQ(operations(), (std::vector<std::string>{"detect", "startSession"}));

  const std::string output = outputOf(record.sessionId);
  // The login PATH comes first, then the session's own (the tool folders
  // ahead of the desktop's PATH).
  EXPECT_NE(output.find("OP=start NATIVE=" + *record.nativeSessionId + " PROFILE=default DIR=" + record.workingDirectory +
                        " PATH="),
            std::string::npos)
      << output;
  const std::size_t from = output.find(" PATH=") + 6;
  const std::string path = ":" + output.substr(from, output.find(" FOREGROUND=", from) - from) + ":";
  EXPECT_NE(path.find(":" + (dir_ / "tools").string() + ":"), std::string::npos) << output;
  EXPECT_NE(output.find("FOREGROUND=1 PROXY=none|"), std::string::npos) << output;
  EXPECT_EQ(daemonSession(record.sessionId)["nativeSessionId"], *record.nativeSessionId);
}

TEST_F(SessionControlTest, ResumeHandsTheNativeIdToTheAgent) {
  AgentActionRequest r = request("codex");
  r.nativeSessionId = "abc";
  r.sessionName = "  Mine  ";
  r.permissionProfile = "full";
  r.workingDirectory = (dir_ / "project").string();
  auto reply = start(r);
  ASSERT_TRUE(reply) << reply.error().message();
  const SessionRecord& record = *reply->session;
  EXPECT_EQ(record.sessionName, "Mine");
  EXPECT_TRUE(record.nameCustomized);
  EXPECT_EQ(record.nativeSessionId, "abc");
  EXPECT_EQ(record.nativeSessionState, "confirmed");
  EXPECT_EQ(record.resumabilityState, "resumable");
  EXPECT_EQ(operations(), (std::vector<std::string>{"detect", "startSession", "resumeSession"}));
  const std::string resumed = outputOf(record.sessionId);
  EXPECT_NE(resumed.find("OP=resume NATIVE=abc PROFILE=full DIR=" + fs::canonical(dir_ / "project").string()),
            std::string::npos)
      << resumed;

  // An agent that cannot resume starts afresh and ignores the id.
  AgentActionRequest plain = request("plain-agent");
  plain.nativeSessionId = "zzz";
  auto fresh = start(plain);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->session->nativeSessionId, std::nullopt);
  EXPECT_EQ(fresh->session->nativeSessionState, "unavailable");
  EXPECT_NE(outputOf(fresh->session->sessionId).find("OP=start NATIVE= "), std::string::npos);
}

TEST_F(SessionControlTest, RefusalsLeaveNoSessionAnywhere) {
  const auto with = [&](auto change) {
    AgentActionRequest r = request("claude-code");
    change(r);
    return r;
  };
  const struct {
    AgentActionRequest request;
    std::optional<std::string> cache;
    std::string text;
  } cases[] = {
      {with([](AgentActionRequest& r) { r.permissionProfile = "yolo"; }), std::nullopt, "该 Agent 不支持所选权限模式"},
      {with([](AgentActionRequest& r) { r.sessionName = "a\tb"; }), std::nullopt, "会话名称包含无效字符"},
      {with([](AgentActionRequest& r) { r.workingDirectory = "relative"; }), std::nullopt, "工作目录必须使用绝对路径"},
      {request("claude-code"), "   ",
       "启动会话失败：Agent runtime cache is unavailable; refresh the runtime library first"},
      {request("claude-code"), (dir_ / "missing.json").string(),
       "启动会话失败：Agent runtime cache does not exist: " + (dir_ / "missing.json").string()},
  };
  for (const auto& c : cases) {
    cachePath = c.cache;
    auto reply = start(c.request);
    ASSERT_FALSE(reply) << c.text;
    EXPECT_EQ(reply.error().message(), c.text);
  }
  EXPECT_FALSE(fs::exists(dir_ / "relative"));
  EXPECT_TRUE(sessions_.sessions.empty());
  EXPECT_TRUE(runTaskHelper(*tasks_, endpoint(), "session_list")->sessions.empty());
  // Only the launch failures are recorded, as the start's own.
  std::size_t launchRecords = 0;
  for (const json::Value& record : records())
    if (record["operation"] == "session-start" && record["errorClass"] == "session-host") ++launchRecords;
  EXPECT_EQ(launchRecords, 2u);
}

TEST_F(SessionControlTest, RestartResumesTheTrimmedNativeIdAndKeepsTheCustomName) {
  AgentActionRequest r = request("codex");
  r.sessionName = "Custom";
  auto started = start(r);
  ASSERT_TRUE(started) << started.error().message();
  const std::string id = started->session->sessionId;
  {
    BreakableLock lock(sessions_.mu);
    sessions_.sessions[id].nativeSessionId = "  abc  ";
    sessions_.sessions[id].resumabilityState = "resumable";
    sessions_.attachInfo[id] = DaemonAttach{"127.0.0.1:1", "t"};
  }
  auto restarted = restartSession(*tasks_, sessions_, neighbours_, id, "http://127.0.0.1:9", std::nullopt, false, {});
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(restarted->sessionId, id);
  EXPECT_EQ(restarted->sessionName, "Custom");
  EXPECT_TRUE(restarted->nameCustomized);
  EXPECT_EQ(restarted->status, "running");
  EXPECT_EQ(restarted->nativeSessionId, "abc");
  EXPECT_FALSE(sessions_.attachInfo.contains(id));
  EXPECT_NE(outputOf(id, "OP=resume").find("OP=resume NATIVE=abc "), std::string::npos);

  // A forced fresh start passes no native id, whatever the record holds.
  auto fresh = restartSession(*tasks_, sessions_, neighbours_, id, "http://127.0.0.1:9", std::nullopt, true, {});
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->sessionName, "Custom");
  EXPECT_NE(outputOf(id, "OP=start").find("OP=start NATIVE= "), std::string::npos);
}

TEST_F(SessionControlTest, RestartRefusedBeforeAnythingStops) {
  auto started = start(request("codex"));
  ASSERT_TRUE(started) << started.error().message();
  const std::string id = started->session->sessionId;
  const struct {
    std::optional<std::string> native;
    std::string resumability;
    std::string text;
  } cases[] = {
      {"abc", "not-resumable", "No resumable native session was found"},
      {" \t ", "resumable", "会话恢复信息不完整，已阻止创建新会话"},
      {std::nullopt, "unknown", "会话恢复信息不完整，已阻止创建新会话"},
  };
  for (const auto& c : cases) {
    {
      BreakableLock lock(sessions_.mu);
      sessions_.sessions[id].nativeSessionId = c.native;
      sessions_.sessions[id].resumabilityState = c.resumability;
    }
    auto restarted = restartSession(*tasks_, sessions_, neighbours_, id, "u", std::nullopt, false, {});
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().message(), c.text);
    EXPECT_EQ(daemonSession(id)["status"], "running");
  }
  EXPECT_EQ(restartSession(*tasks_, sessions_, neighbours_, "session-none", "u", std::nullopt, false, {})
                .error()
                .message(),
            "会话不存在");
}

TEST_F(SessionControlTest, StopAndRenameWriteTheRecordOnlyAfterTheDaemon) {
  auto started = start(request("codex"));
  ASSERT_TRUE(started) << started.error().message();
  const std::string id = started->session->sessionId;

  auto refused = renameSession(*tasks_, sessions_, neighbours_, id, "new\tname");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "会话名称包含无效字符");
  EXPECT_EQ(daemonSession(id)["name"], "Codex 会话");
  EXPECT_EQ(held(id)->sessionName, "Codex 会话");

  auto blank = renameSession(*tasks_, sessions_, neighbours_, id, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "session name is required");
  EXPECT_EQ(held(id)->sessionName, "Codex 会话");

  auto renamed = renameSession(*tasks_, sessions_, neighbours_, id, "  Renamed  ");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->sessionName, "Renamed");
  EXPECT_TRUE(renamed->nameCustomized);
  EXPECT_EQ(daemonSession(id)["name"], "Renamed");

  {
    BreakableLock lock(sessions_.mu);
    sessions_.attachInfo[id] = DaemonAttach{"127.0.0.1:1", "t"};
  }
  auto stopped = stopSession(*tasks_, sessions_, neighbours_, id);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->status, "stopped");
  EXPECT_EQ(stopped->processId, std::nullopt);
  ASSERT_TRUE(stopped->stoppedAt);
  EXPECT_EQ(stopped->nativeSessionState, "unavailable");
  EXPECT_FALSE(sessions_.attachInfo.contains(id));
  EXPECT_EQ(daemonSession(id)["status"], "stopped");

  // Stopping again succeeds and moves the stop time.
  std::this_thread::sleep_for(5ms);
  auto again = stopSession(*tasks_, sessions_, neighbours_, id);
  ASSERT_TRUE(again);
  EXPECT_GT(std::stoull(*again->stoppedAt), std::stoull(*stopped->stoppedAt));

  // A session the daemon knows and the desktop does not is stopped and reported missing.
  {
    BreakableLock lock(sessions_.mu);
    sessions_.sessions.erase(id);
  }
  EXPECT_EQ(stopSession(*tasks_, sessions_, neighbours_, id).error().message(), "会话不存在");
  EXPECT_EQ(stopSession(*tasks_, sessions_, neighbours_, "session-none").error().message(), "session not found");
}

TEST_F(SessionControlTest, StopAgentSessionsStopsOnlyThatAgentsLiveSessions) {
  std::vector<std::string> ids;
  for (const char* agent : {"codex", "codex", "claude-code"}) {
    auto started = start(request(agent));
    ASSERT_TRUE(started) << started.error().message();
    ids.push_back(started->session->sessionId);
  }
  ASSERT_TRUE(stopAgentSessions(*tasks_, sessions_, neighbours_, "codex"));
  EXPECT_EQ(daemonSession(ids[0])["status"], "stopped");
  EXPECT_EQ(daemonSession(ids[1])["status"], "stopped");
  EXPECT_EQ(daemonSession(ids[2])["status"], "running");
  EXPECT_EQ(held(ids[0])->status, "stopped");
  EXPECT_TRUE(liveAgentSessionIds(sessions_, "codex").empty());
}

// The agent's local API route is refreshed with the shared router's
// configuration only while it is served and the page gave providers; a
// refused refresh refuses the start before anything runs.
TEST_F(SessionControlTest, RouteRefreshedOnlyWhileServedWithProviders) {
  LocalApiProvider provider;
  provider.id = "p1";
  provider.baseUrl = "http://127.0.0.1:9/v1";
  provider.apiKey = "key";
  const struct {
    bool served;
    std::vector<LocalApiProvider> providers;
    std::optional<std::string> refusal;  // what the refresh answers, if it fails
    bool refreshed;
  } cases[] = {
      {false, {provider}, std::nullopt, false},
      {true, {}, std::nullopt, false},
      {true, {provider}, std::nullopt, true},
      {true, {provider}, "本地 API 路由未返回状态", true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, json::Value>> refreshes;
    neighbours_.agentProxyAddress = [&](TaskStore&, std::string_view) -> Result<std::optional<std::string>> {
      return c.served ? std::optional<std::string>("127.0.0.1:60011") : std::nullopt;
    };
    neighbours_.ensureAgentProxy = [&](TaskStore&, std::string_view agentId, const json::Value& route) -> Status {
      refreshes.emplace_back(agentId, route);
      if (c.refusal) return fail(*c.refusal);
      return {};
    };
    AgentActionRequest r = request("codex");
    r.providers = c.providers;
    auto reply = start(r);
    ASSERT_EQ(refreshes.size(), c.refreshed ? 1u : 0u) << c.served << " " << c.providers.size();
    if (c.refreshed) {
      EXPECT_EQ(refreshes[0].first, "codex");
      EXPECT_EQ(refreshes[0].second, localApiRouteConfig(c.providers));
    }
    if (c.refusal) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message(), *c.refusal);
    } else {
      EXPECT_TRUE(reply) << reply.error().message();
    }
  }
  EXPECT_EQ(runTaskHelper(*tasks_, endpoint(), "session_list")->sessions.size(), 3u);
}

// The desktop's own services all the way: the catalog and runtime-profile
// modes against a loopback platform that publishes an agent with bash
// workflows, and detection through the profile mode.
class RealPathSessionTest : public SessionControlTest {
 protected:
  RealPathSessionTest() {
    neighbours_ = defaultSessionNeighbours();
    // Installed already: the detect workflow finds these files.
    fs::create_directories(agent_.home() / "bin");
    testing::writeFile(agent_.home() / "version", "1.0.0\n");
    agent_.script("startSession", std::string(kSessionScript));
    agent_.publishOn(platform_);
  }

  testing::FakePlatform platform_;
  testing::LifecycleAgent agent_{"fake-agent", dir_ / "install"};
};

TEST_F(RealPathSessionTest, StartRunsThePublishedStartWorkflowInTheSessionHost) {
  AgentActionRequest r = request("fake-agent");
  r.platformApiUrl = platform_.baseURL();
  r.sessionName = "Real";
  auto reply = start(r);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->message, "Fake Agent 会话已启动");
  const SessionRecord& record = *reply->session;
  EXPECT_EQ(record.status, "running");
  EXPECT_EQ(record.sessionName, "Real");
  EXPECT_FALSE(record.resumeSupported);
  EXPECT_EQ(record.nativeSessionState, "unavailable");
  const std::string output = outputOf(record.sessionId);
  EXPECT_NE(output.find("OP=start NATIVE= PROFILE=default DIR=" + record.workingDirectory), std::string::npos) << output;
  EXPECT_NE(output.find("PROXY=none|"), std::string::npos) << output;

  auto stopped = stopSession(*tasks_, sessions_, neighbours_, record.sessionId);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->status, "stopped");

  // An agent the catalog does not list is refused before anything starts.
  AgentActionRequest unlisted = request("no-such-agent");
  unlisted.platformApiUrl = platform_.baseURL();
  auto unknown = start(unlisted);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "当前 Agent 不在服务目录中");
}

}  // namespace
}  // namespace orvane::desktop

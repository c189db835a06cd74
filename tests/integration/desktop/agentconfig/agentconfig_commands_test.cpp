// The configuration and routing commands as the page calls them, with the
// real agent program and daemon in a temporary home and data root (the
// daemon on a router address of its own).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>

#include "desktop/agentconfig/commands/agentconfig_commands.h"
#include "desktop/agentconfig/config_adapter_catalog.h"
#include "desktop/commands/dispatcher_harness.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_store.h"
#include "support/desktop_folders.h"
#include "support/connection_server.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path kAgent = fs::canonical(ORVANE_AGENT_BIN);

class FixedCatalog final : public ConfigAdapterCatalog {
 public:
  Result<ConfigAdapterEntry> configAdapter(std::string_view, std::string_view agent) override {
    if (agent == "codex")
      return ConfigAdapterEntry{
          " codex ", json::Value{{"id", "codex"}, {"kind", "toml-provider-list"}, {"paths", {"~/.codex/config.toml"}}}};
    if (agent == "plain") return ConfigAdapterEntry{"  ", nullptr};
    return fail("当前 Agent 不在服务目录中");
  }
};

class AgentConfigCommands : public DispatcherHarness {
 protected:
  AgentConfigCommands() {
    DaemonClientWiring wiring;
    wiring.locateAgent = [] { return locateAgentProgram({.resources = std::nullopt, .program = kAgent.parent_path()}); };
    wiring.diagnostics = &diagnostics_;
    state.manage(std::make_unique<TaskStore>(std::move(wiring)));
    state.manage<ConfigAdapterCatalog>(std::make_unique<FixedCatalog>());
    registerAgentConfigCommands(registry);
  }

  ~AgentConfigCommands() override {
    for (int i = 0; i < 5 && findDaemonProcess(stateDir()); ++i) stopRecordedDaemon(stateDir(), std::chrono::seconds(3));
  }

  fs::path home() const { return dir_.home(); }
  fs::path stateDir() const { return dir_.stateDir(); }

  // One command, answered.
  std::size_t invoke(const std::string& command, json::Value args = json::Value::object()) {
    const std::size_t index = answers.size();
    call(command, std::move(args));
    runUntilAnswered();
    return index;
  }

  std::vector<json::Value> records() const { return dir_.diagnosticsRecords(); }

  DesktopFolders dir_;
  ClientDiagnostics diagnostics_{{}};
};

TEST_F(AgentConfigCommands, ConfigurationCommandsRunTheRealConfigMode) {
  testing::writeFile(home() / ".codex" / "config.toml", "model = \"old\"\n");
  const auto written = invoke("agent_config_write_raw", {{"agent", "codex"},
                                                         {"platformApiUrl", "https://platform.invalid"},
                                                         {"configAdapterId", "codex  "},
                                                         {"content", "model = \"new\"\n"}});
  const json::Value reply = value(written);
  EXPECT_EQ(reply["path"], (home() / ".codex" / "config.toml").string());
  ASSERT_TRUE(reply["backup"].is_string()) << reply.dump();
  EXPECT_EQ(testing::readFile(reply["backup"].get<std::string>()), "model = \"old\"\n");
  EXPECT_EQ(testing::readFile(home() / ".codex" / "config.toml"), "model = \"new\"\n");

  const auto read = invoke("agent_config_read", {{"agent", "codex"}, {"platformApiUrl", ""}, {"configAdapterId", nullptr}});
  EXPECT_EQ(value(read)["content"], "model = \"new\"\n");

  struct Case {
    json::Value args;
    std::string_view failure;
  };
  const Case cases[] = {
      {{{"agent", "codex"}, {"platformApiUrl", ""}, {"configAdapterId", "Codex"}}, "Agent 配置格式与服务目录不一致"},
      {{{"agent", "plain"}, {"platformApiUrl", ""}}, "当前 Agent 尚未提供配置能力"},
      {{{"agent", "missing"}, {"platformApiUrl", ""}}, "当前 Agent 不在服务目录中"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(invoke("agent_config_read", c.args)), c.failure);
  // The agent program's own failure line is the whole text.
  EXPECT_EQ(failure(invoke("agent_config_write", {{"agent", "codex"}, {"platformApiUrl", ""}, {"input", {{"a", 1}}}})),
            "this Agent configuration format requires a dedicated adapter");
}

TEST_F(AgentConfigCommands, RoutingWordsAreCheckedBeforeAnythingStarts) {
  for (const std::string action : {" routing_finish", "ROUTING_FINISH", "", "routing_delete", "routing_snapshot "})
    EXPECT_EQ(failure(invoke("routing_command", {{"action", action}, {"value", nullptr}})), "不支持的路由操作") << action;
  EXPECT_FALSE(fs::exists(stateDir())) << "a daemon was started";
}

TEST_F(AgentConfigCommands, RoutesThroughTheDaemonsRouter) {
  const json::Value provider = {{"id", "p1"},         {"agentId", "codex"}, {"modelType", "chat"},
                                {"mappings", json::Value::array()},       {"name", "Provider"},
                                {"protocol", "openai"}, {"baseUrl", "http://127.0.0.1:9/v1"},
                                {"apiKey", "sk-test-secret"},             {"model", "m"},
                                {"enabled", true},      {"priority", 1},    {"models", {"m"}},
                                {"modelPatterns", json::Value::array()},  {"forceModel", false},
                                {"headers", json::Value::object()},       {"query", json::Value::object()}};
  const auto notRunning = invoke("agent_api_proxy_status", {{"agent", "codex"}});
  EXPECT_EQ(value(notRunning), json::Value({{"address", ""}, {"running", false}}));

  const auto started = invoke("agent_api_proxy_start", {{"agent", "codex"}, {"providers", {provider}}});
  const json::Value state = value(started);
  ASSERT_EQ(state["running"], true) << state.dump();
  const std::string router = state["address"].get<std::string>();
  EXPECT_TRUE(router.starts_with("http://127.0.0.1:")) << router;
  EXPECT_NE(router, "http://127.0.0.1:60011");

  const auto status = invoke("agent_api_proxy_status", {{"agent", "codex"}});
  EXPECT_EQ(value(status), json::Value({{"address", router + "/agents/codex"}, {"running", true}}));

  // The daemon's refusal, its own text.
  EXPECT_EQ(failure(invoke("agent_api_proxy_start", {{"agent", ""}, {"providers", json::Value::array()}})),
            "agent id is required");
  EXPECT_TRUE(value(invoke("agent_api_proxy_stop", {{"agent", "codex"}})).is_null());
  EXPECT_EQ(value(invoke("agent_api_proxy_status", {{"agent", "codex"}})), json::Value({{"address", ""}, {"running", false}}));
  EXPECT_TRUE(value(invoke("agent_api_proxy_clear_all")).is_null());
  // The start answers the daemon's state as it is, whose token is always
  // empty; the status answers never carry one.
  EXPECT_EQ(state["token"], "");
  for (const std::size_t index : {notRunning, status})
    EXPECT_EQ(answers[index].json.find("token"), std::string::npos) << answers[index].json;
  for (const auto& [index, answer] : answers) EXPECT_EQ(answer.json.find("sk-test"), std::string::npos) << answer.json;

  // Each routing word reaches the daemon's routing with its value inside
  // {"value": …}: the daemon reads the plan's agent out of it.
  EXPECT_EQ(failure(invoke("routing_command", {{"action", "routing_verify"}, {"value", {{"plan", {{"agentId", ""}}}}}})),
            "请选择要配置的 Agent");
  for (const std::string action : {"routing_snapshot", "routing_refresh_types", "routing_refresh_candidate",
                                   "routing_prepare", "routing_commit", "routing_finish", "routing_rollback",
                                   "routing_ack_restart"}) {
    const auto index = invoke("routing_command", {{"action", action}, {"value", {{"token", "t"}}}});
    if (!answers[index].ok) {
      EXPECT_EQ(answers[index].json.find("unsupported action"), std::string::npos) << action << answers[index].json;
    }
  }
  const auto refreshed = invoke("api_catalog_refresh", {{"apiUrl", ""}});
  EXPECT_EQ(answers[refreshed].json.find("unsupported action"), std::string::npos) << answers[refreshed].json;
}

TEST_F(AgentConfigCommands, ReachabilityOutcomes) {
  testing::ConnectionServer refusing("auth", false, [](testing::Link& link) {
    std::string buffer;
    if (link.readHead(buffer))
      link.sendAll("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const auto answered = invoke("api_reachability_check", {{"request", {{"url", refusing.baseURL() + "/v1/models"}}}});
  const json::Value outcome = value(answered);
  EXPECT_EQ(outcome["status"], 401);
  EXPECT_EQ(outcome["host"], "127.0.0.1");
  EXPECT_FALSE(outcome.contains("errorType"));

  int closedPort = 0;
  {
    testing::ConnectionServer gone("gone", false, [](testing::Link&) {});
    closedPort = gone.port();
  }
  const auto unreachable = invoke(
      "api_reachability_check", {{"request", {{"url", "http://127.0.0.1:" + std::to_string(closedPort)}, {"timeoutMs", 3000}}}});
  const json::Value failed = value(unreachable);
  EXPECT_EQ(failed["status"], 0);
  EXPECT_EQ(failed["errorType"], "network_error");

  struct Case {
    json::Value request;
    std::string_view failure;
  };
  const Case cases[] = {
      {{{"url", "http://x"}, {"proxyUrl", "  WSS://proxy"}}, "会话代理已移除，请使用直接连接或本地 API 路由"},
      {{{"url", "http://x"}, {"proxyToken", " t "}}, "会话代理已移除，请使用直接连接或本地 API 路由"},
      {{{"url", "http://x"}, {"proxyUrl", "https://proxy"}}, "网络检测失败：invalid API check proxy"},
      {{{"url", "ftp://x"}, {"proxyToken", "  "}}, "网络检测失败：invalid API check URL"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(invoke("api_reachability_check", {{"request", c.request}})), c.failure);
  const auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.back()["operation"], "api-reachability");
  EXPECT_EQ(all.back()["errorClass"], "api_check_failed");
  EXPECT_EQ(all.back()["errorStage"], "probe");
}

TEST_F(AgentConfigCommands, ScriptTransactionsThroughTheCommands) {
  const fs::path target = home() / ".agent" / "a.json";
  fs::create_directories(target.parent_path());
  const auto ran = invoke("execute_api_config_script",
                          {{"request", {{"script", "Write-OrvaneConfigFile '" + target.string() + "' new\n"},
                                        {"interpreter", "shell"}}}});
  const std::string id = value(ran)["transactionId"].get<std::string>();
  EXPECT_EQ(testing::readFile(target), "new");
  EXPECT_TRUE(value(invoke("finish_api_config_script", {{"transactionId", id}, {"commit", false}})).is_null());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(dir_.dataFolder() / "config-transactions"));
  EXPECT_EQ(failure(invoke("finish_api_config_script", {{"transactionId", "x"}, {"commit", true}})),
            "Invalid configuration transaction");

  const auto applied = invoke("apply_runtime_config_files",
                              {{"files", {{{"logicalPath", "a"}, {"pathTemplate", "~/.agent/b.json"},
                                           {"operation", "write"}, {"content", "b"}, {"mode", 600}}}},
                               {"variables", {{"X", "y"}}},
                               {"allowedRoots", {"${HOME}/.agent"}}});
  EXPECT_EQ(value(applied)[0]["path"], (home() / ".agent" / "b.json").string());
}

// What a configuration file is on disk: kind, link target, mode, owner and
// the bytes it finally names.
struct FileState {
  std::string kind;  // "missing", "file", "link"
  std::string linkTarget;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string bytes;
  bool operator==(const FileState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileState& s) {
  return out << s.kind << " " << s.linkTarget << " " << std::oct << s.mode << std::dec << " " << s.owner << ":"
             << s.group << " [" << s.bytes << "]";
}

FileState stateOf(const fs::path& path) {
  FileState state;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    state.kind = "missing";
    return state;
  }
  state.kind = S_ISLNK(st.st_mode) ? "link" : "file";
  if (S_ISLNK(st.st_mode)) state.linkTarget = fs::read_symlink(path).string();
  if (::stat(path.c_str(), &st) == 0) {
    state.mode = st.st_mode & 07777;
    state.owner = st.st_uid;
    state.group = st.st_gid;
    state.bytes = testing::readFile(path);
  }
  return state;
}

// A script through the commands, over real files under the temporary home:
// an executable, a read-only file, a 0644 file of another owner, a linked
// file, a file that did not exist. Whatever the end, the files are the ones
// the user had, or the script's content in them and nothing else changed.
TEST_F(AgentConfigCommands, ScriptTransactionsKeepModesOwnersAndLinks) {
  const fs::path agent = home() / ".agent";
  const fs::path dotfiles = home() / "dotfiles";
  struct Original {
    std::string name;
    mode_t mode;
    uid_t owner;
  };
  const Original originals[] = {{"run.sh", 0755, 0}, {"ro.json", 0444, 0}, {"c.toml", 0644, 4242}};
  const fs::path linkTarget = dotfiles / "real.toml";
  const auto prepare = [&] {
    fs::remove_all(agent);
    fs::remove_all(dotfiles);
    for (const Original& o : originals) {
      testing::writeFile(agent / o.name, "original " + o.name);
      fs::permissions(agent / o.name, fs::perms(o.mode));
      ASSERT_EQ(::chown((agent / o.name).c_str(), o.owner, o.owner), 0) << "the suite runs as root";
    }
    testing::writeFile(linkTarget, "original link");
    fs::permissions(linkTarget, fs::perms(0640));
    fs::create_symlink(linkTarget, agent / "link.toml");
    fs::create_symlink(home() / "nowhere.toml", agent / "dangling.toml");
  };
  const std::vector<std::string> names = {"run.sh", "ro.json", "c.toml", "link.toml", "dangling.toml", "new.json"};
  const auto snapshot = [&] {
    std::map<std::string, FileState> states;
    for (const std::string& name : names) states[name] = stateOf(agent / name);
    states["real.toml"] = stateOf(linkTarget);
    return states;
  };
  std::string writes;
  for (const std::string name : {"run.sh", "ro.json", "c.toml", "link.toml", "new.json"})
    writes += "Write-OrvaneConfigFile '" + (agent / name).string() + "' 'written'\n";

  enum class End { commit, rollback, failure };
  struct Case {
    std::string name;
    std::string script;
    End end;
    std::string failurePrefix;  // the answer of a failed run
  };
  const Case cases[] = {
      {"apply and commit", writes, End::commit, ""},
      {"apply and roll back", writes, End::rollback, ""},
      {"apply and fail", writes + "echo 'cannot finish' >&2\nexit 1\n", End::failure,
       "API 配置脚本执行失败：脚本以退出状态 1 结束；错误输出：cannot finish"},
      {"dangling link", writes + "Write-OrvaneConfigFile '" + (agent / "dangling.toml").string() + "' x\n", End::failure,
       "API 配置脚本执行失败：脚本以退出状态 1 结束；错误输出：Configuration target is a dangling symbolic link: " +
           (agent / "dangling.toml").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    const auto before = snapshot();
    const auto ran = invoke("execute_api_config_script",
                            {{"request", {{"script", c.script}, {"interpreter", "shell"}, {"parameters", {{"k", "v"}}}}}});
    if (c.end == End::failure) {
      EXPECT_EQ(failure(ran), c.failurePrefix);
    } else {
      const std::string id = value(ran)["transactionId"].get<std::string>();
      EXPECT_TRUE(value(invoke("finish_api_config_script", {{"transactionId", id}, {"commit", c.end == End::commit}}))
                      .is_null());
    }
    const auto after = snapshot();
    if (c.end != End::commit) {
      EXPECT_EQ(after, before);
    } else {
      for (const auto& [name, state] : before) {
        if (name == "new.json" || name == "dangling.toml" || name == "link.toml") continue;
        FileState expected = state;
        expected.bytes = "written";
        EXPECT_EQ(after.at(name), expected) << name;
      }
      FileState link = before.at("link.toml");
      link.bytes = "written";
      EXPECT_EQ(after.at("link.toml"), link);
      EXPECT_EQ(after.at("dangling.toml"), before.at("dangling.toml"));
      const mode_t umask = ::umask(0);
      ::umask(umask);
      EXPECT_EQ(after.at("new.json"), (FileState{"file", "", 0666u & ~umask, ::geteuid(), ::getegid(), "written"}));
    }
    EXPECT_TRUE(fs::is_empty(dir_.dataFolder() / "config-transactions"));
  }
}

TEST_F(AgentConfigCommands, ArgumentKinds) {
  struct Case {
    std::string command;
    json::Value args;
    std::string key;
  };
  const Case cases[] = {
      {"agent_config_read", {{"agent", 1}, {"platformApiUrl", ""}}, "agent"},
      {"agent_config_read", {{"agent", "a"}, {"platformApiUrl", ""}, {"configAdapterId", 5}}, "configAdapterId"},
      {"agent_config_write", {{"agent", "a"}, {"platformApiUrl", ""}}, "input"},
      {"agent_config_write_raw", {{"agent", "a"}, {"platformApiUrl", ""}, {"content", nullptr}}, "content"},
      {"apply_runtime_config_files", {{"files", json::Value::array()}, {"variables", {{"a", 1}}}, {"allowedRoots", json::Value::array()}}, "variables"},
      {"apply_runtime_config_files", {{"files", {{{"logicalPath", "a"}}}}, {"variables", json::Value::object()}, {"allowedRoots", json::Value::array()}}, "files"},
      {"apply_runtime_config_files", {{"files", json::Value::array()}, {"variables", json::Value::object()}, {"allowedRoots", {1}}}, "allowedRoots"},
      {"execute_api_config_script", {{"request", {{"script", "x"}}}}, "request"},
      {"finish_api_config_script", {{"transactionId", "1"}, {"commit", "true"}}, "commit"},
      {"agent_api_proxy_start", {{"agent", "a"}, {"providers", {json::Value::object()}}}, "providers"},
      {"agent_api_proxy_status", json::Value::object(), "agent"},
      {"agent_api_proxy_stop", {{"agent", nullptr}}, "agent"},
      {"routing_command", {{"action", "routing_snapshot"}}, "value"},
      {"api_catalog_refresh", {{"apiUrl", false}}, "apiUrl"},
      {"api_reachability_check", json::Value::object(), "request"},
  };
  for (const Case& c : cases) {
    const std::string text = failure(invoke(c.command, c.args));
    EXPECT_TRUE(text.starts_with("invalid args `" + c.key + "` for command `" + c.command + "`: ")) << text;
  }
  EXPECT_FALSE(fs::exists(stateDir()));
}

}  // namespace
}  // namespace orvane::desktop

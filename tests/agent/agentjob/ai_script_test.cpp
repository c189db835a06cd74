#include "agent/agentjob/ai_script.h"

#include <gtest/gtest.h>

#include "agent/agentjob/script_test_support.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

class AIScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = testsupport::hostIn(dir.path(), {"PROBE=" + (dir / "probe").string(),
                                            "ORVANE_WORKING_DIRECTORY=/work/project", "ORVANE_WORK_DIR=/work/other"});
    request.agentId = "claude-code";
    request.operation = "install";
    request.actionOperation = "install-cli";
    request.resultVars = std::make_shared<ResultVars>(ResultVars{{"NODE_DIR", "/opt/node"}});
  }
  void TearDown() override {
    EXPECT_TRUE(std::filesystem::is_empty(host.tempRoot)) << "a script folder was left behind";
  }

  Status run(std::string_view interpreter, std::string_view script) {
    return runAIScript(Context::background(), interpreter, script, "", log.logger, request, host);
  }

  testing::TempDir dir;
  ScriptHost host;
  Request request;
  testsupport::RecordedLog log;
};

TEST_F(AIScriptTest, RunsTheScriptAsWrittenInItsOwnFolder) {
  const auto ran = run("shell", R"sh(echo '{{ORVANE_WORK_DIR}}' > "$PROBE"
echo "$ORVANE_WORK_DIR|$PWD|$ORVANE_RESULT_FILE|$ORVANE_RESULT_NODE_DIR|$ORVANE_ACTION_OPERATION|${ORVANE_SCRIPT_ID-unset}" >> "$PROBE"
echo 'NODE_DIR=/changed' > "$ORVANE_RESULT_FILE"
echo ORVANE_REBOOT_REQUIRED=true >> "$ORVANE_RESULT_FILE")sh");
  ASSERT_TRUE(ran) << ran.error().message();
  const std::string probe = testing::readFile(dir / "probe");
  const std::string first = probe.substr(0, probe.find('\n'));
  EXPECT_EQ(first, "{{ORVANE_WORK_DIR}}") << "no template rendering";
  const std::string folder = probe.substr(first.size() + 1, probe.find('|') - first.size() - 1);
  EXPECT_TRUE(folder.starts_with((host.tempRoot / "orvane-ai-script-").string())) << folder;
  EXPECT_EQ(probe.substr(first.size() + 1),
            folder + "|" + folder + "|" + folder + "/result.env|/opt/node|install-cli|unset\n");
  // What a planned script reports changes nothing.
  EXPECT_EQ(*request.resultVars, (ResultVars{{"NODE_DIR", "/opt/node"}}));

  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["msg"], "AI recovery script completed");
  EXPECT_EQ(records[0]["agentId"], "claude-code");
  EXPECT_EQ(records[0]["operation"], "install");
}

TEST_F(AIScriptTest, FailureTexts) {
  struct Case {
    std::string interpreter;
    std::string script;
    std::string want;
  };
  const std::vector<Case> cases{
      {"shell", "exit 2", "AI script failed: exit status 2"},
      {"shell", "echo a; echo b >&2; echo c; echo secret=x >&2; exit 1", "AI script failed: exit status 1: [redacted]"},
      {"shell", "echo a; echo b >&2; echo c; exit 1", "AI script failed: exit status 1: a\nb\nc"},
      {"powershell", "Write-Output hi", "PowerShell Agent 脚本需要 pwsh（PowerShell 7），但在 PATH 中找不到 pwsh"},
      {"cmd", "echo hi", "未注册的 Agent 脚本解释器: cmd"},
  };
  for (const auto& c : cases) {
    const auto ran = run(c.interpreter, c.script);
    ASSERT_FALSE(ran) << c.script;
    EXPECT_EQ(ran.error().message(), c.want);
  }
  const auto tempRoot = host.tempRoot;
  host.tempRoot = dir / "missing";
  EXPECT_EQ(run("shell", "exit 0").error().message(),
            "mkdirtemp " + (dir / "missing").string() + "/orvane-ai-script-*: no such file or directory");
  host.tempRoot = tempRoot;
  EXPECT_TRUE(log.records().empty());
}

TEST_F(AIScriptTest, LargeOutputIsCappedWithoutAMark) {
  const auto ran = run("shell", "head -c 3145728 /dev/zero | tr '\\0' e >&2; exit 1");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "AI script failed: exit status 1: " + std::string(1048576, 'e'));
}

}  // namespace
}  // namespace orvane::agentjob

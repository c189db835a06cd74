// The agent program's task mode run the way the desktop runs every daemon
// request: through the helper runner, with the output summarized.

#include <gtest/gtest.h>

#include <string>

#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_output.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

TEST(AgentHelper, RequestToADeadDaemonExitsOneWithTheReasonInTheSummary) {
  const testing::TempDir dir;
  const std::string endpoint = (dir / "nobody-listens.sock").string();
  auto output = runHelperProcess(helperCommand(ORVANE_AGENT_BIN, {"task", "--endpoint", endpoint, "--action", "ping"}),
                                 15s, std::string("{}"));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exitCode, 1u);
  EXPECT_EQ(output->stdoutBytes, "");
  const std::string summary = summarizeErrorOutput(combineProcessOutput(output->stdoutBytes, output->stderrBytes));
  EXPECT_TRUE(summary.starts_with("task daemon request: ")) << summary;
  EXPECT_NE(summary.find(endpoint), std::string::npos) << summary;
}

TEST(AgentHelper, UnknownOptionExitsTwoWithUsageOnStandardError) {
  auto output = runHelperProcess(helperCommand(ORVANE_AGENT_BIN, {"task", "--bogus"}), 15s);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exitCode, 2u);
  EXPECT_EQ(output->stdoutBytes, "");
  EXPECT_NE(output->stderrBytes.find("flag provided but not defined: -bogus"), std::string::npos)
      << output->stderrBytes;
  EXPECT_NE(output->stderrBytes.find("Usage of task:"), std::string::npos) << output->stderrBytes;
}

}  // namespace
}  // namespace orvane::desktop

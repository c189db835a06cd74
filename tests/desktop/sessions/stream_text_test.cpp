// The texts of the in-app terminal and the system terminal's command line.

#include <gtest/gtest.h>

#include "desktop/sessions/session_stream.h"
#include "desktop/sessions/system_terminal.h"

namespace orvane::desktop {
namespace {

TEST(StreamText, ClosingMessageFromStandardError) {
  const struct {
    std::string standardError;
    std::string message;
  } cases[] = {
      {"会话已在其他窗口打开", "会话已在其他窗口打开"},
      {"连接会话：会话已在其他窗口打开 (lease)\n", "会话已在其他窗口打开"},
      {"", "暂时无法连接会话"},
      {" \n\t ", "暂时无法连接会话"},
      {"daemon went away", "会话连接已断开"},
      {"\xff\xfe", "会话连接已断开"},
  };
  for (const auto& c : cases) EXPECT_EQ(streamFailureMessage(c.standardError), c.message) << c.standardError;
}

TEST(StreamText, InputMustBeStrictPaddedBase64) {
  EXPECT_EQ(decodeStrictBase64("aGVsbG8K").value(), "hello\n");
  EXPECT_EQ(decodeStrictBase64("aGk=").value(), "hi");
  EXPECT_EQ(decodeStrictBase64("").value(), "");
  for (const std::string bad : {"aGk", "aGl=", "aG k=", "aGk=\n", "aGVs\nbG8K", "aGk-", "a===", "=aGk"}) {
    const auto decoded = decodeStrictBase64(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().message(), "会话输入格式无效");
  }
}

TEST(SystemTerminal, ArgumentVectorKeepsEveryValueWhole) {
  const std::string hostile = R"x(it's "$(x)")x";
  const auto args = systemTerminalArguments("x-terminal-emulator", "/opt/o rvane/orvane-agent", "/run/o.sock", hostile);
  EXPECT_EQ(args, (std::vector<std::string>{"x-terminal-emulator", "-e", "/bin/bash", "-c",
                                            R"("$0" "$@"; exec /bin/bash -i)", "/opt/o rvane/orvane-agent", "attach",
                                            "--daemon-endpoint", "/run/o.sock", "--", hostile}));
  EXPECT_EQ(terminalExecuteOptions("gnome-terminal"), std::vector<std::string>{"--"});
  EXPECT_EQ(terminalExecuteOptions("xfce4-terminal"), std::vector<std::string>{"-x"});
  EXPECT_EQ(terminalExecuteOptions("wezterm"), (std::vector<std::string>{"start", "--"}));
  EXPECT_EQ(terminalExecuteOptions("xterm"), std::vector<std::string>{"-e"});
}

}  // namespace
}  // namespace orvane::desktop

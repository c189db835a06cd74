#include "platform/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/context.h"
#include "platform/fd_io.h"
#include "platform/process.h"

namespace orvane::platform {
namespace {

// The modes read back are the ones the program in the terminal set.
TEST(PseudoTerminalTest, ModesShowWhatTheProgramSet) {
  auto pty = PseudoTerminal::open(24, 80);
  ASSERT_TRUE(pty) << pty.error().message();
  auto before = pty->modes();
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_NE(before->c_lflag & ICANON, 0u);
  EXPECT_NE(before->c_lflag & ECHO, 0u);

  auto master = pty->duplicateMaster();
  ASSERT_TRUE(master);
  auto pid = pty->spawn({"/bin/sh", {"-c", "stty raw -echo && printf ready && read line"}, {}, ""});
  ASSERT_TRUE(pid) << pid.error().message();
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::array<char, 256> buffer{};
  while (seen.find("ready") == std::string::npos) {
    auto n = readSome(master->get(), buffer, Context(), deadline);
    ASSERT_TRUE(n && *n > 0) << seen;
    seen.append(buffer.data(), *n);
  }
  auto after = pty->modes();
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->c_lflag & (ICANON | ECHO), 0u);

  // Raw mode passes the newline through as it is: the line ends.
  ASSERT_TRUE(writeAll(master->get(), "x\n"));
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    auto done = tryWaitChild(*pid);
    ASSERT_TRUE(done) << done.error().message();
    status = *done;
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orvane::platform

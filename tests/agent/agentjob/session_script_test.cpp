// Session operations run their script in the agent program's own terminal:
// the script reads what the user types and writes straight to the screen.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

using namespace std::chrono_literals;

const std::string kScript =
    R"sh(if [ -t 0 ] && [ -t 1 ] && [ -t 2 ]; then echo "terminal:yes"; else echo "terminal:no"; fi
printf 'name? '
read -r name
echo "hello $name"
echo "ATTACHED=$name" > "$ORVANE_RESULT_FILE"
exit 5
)sh";

// The agent program side started in a terminal, and what the terminal shows.
class SessionScriptTest : public ::testing::Test {
 protected:
  void start(const std::string& operation) {
    testing::writeFile(dir / "script.sh", kScript);
    std::filesystem::create_directories(dir / "tmp");
    auto terminal = platform::PseudoTerminal::open(24, 80);
    ASSERT_TRUE(terminal);
    platform::PtyCommand command;
    command.program = SESSION_SCRIPT_PROBE;
    command.args = {operation, (dir / "script.sh").string(), (dir / "outcome").string()};
    command.environment = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(), "TMPDIR=" + (dir / "tmp").string()};
    auto pid = terminal->spawn(command);
    ASSERT_TRUE(pid) << pid.error().message();
    pid_ = *pid;
    auto master = terminal->duplicateMaster();
    ASSERT_TRUE(master);
    master_ = std::move(*master);
    terminal_.emplace(std::move(*terminal));
  }

  // Reads the screen until `text` shows up or the output ends.
  bool readUntil(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    for (const auto until = std::chrono::steady_clock::now() + timeout; screen.find(text) == std::string::npos;) {
      pollfd fd{master_.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n <= 0) return screen.find(text) != std::string::npos;
      screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  void type(std::string_view input) {
    ASSERT_EQ(::write(master_.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }

  int waitForExit() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return status;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "a script folder was left behind";
  }

  testing::TempDir dir;
  std::string screen;

 private:
  std::optional<platform::PseudoTerminal> terminal_;
  UniqueFd master_;
  pid_t pid_ = -1;
};

TEST_F(SessionScriptTest, AStartedSessionTalksToTheTerminal) {
  start("startSession");
  ASSERT_TRUE(readUntil("name? ")) << screen;
  EXPECT_NE(screen.find("terminal:yes"), std::string::npos) << screen;
  type("world\r");
  ASSERT_TRUE(readUntil("hello world")) << screen;
  EXPECT_EQ(waitForExit(), 0);
  EXPECT_EQ(testing::readFile(dir / "outcome"), "Agent 会话脚本 session 执行失败: exit status 5\nATTACHED=world\n");
}

TEST_F(SessionScriptTest, OtherOperationsRunHiddenFromTheTerminal) {
  start("stopSession");
  EXPECT_EQ(waitForExit(), 0);
  readUntil("never shown", 200ms);
  EXPECT_EQ(screen.find("terminal:"), std::string::npos) << screen;
  EXPECT_EQ(testing::readFile(dir / "outcome"),
            "Agent 脚本 session 执行失败: exit status 5: terminal:no\nname? hello\nATTACHED=\n");
}

}  // namespace
}  // namespace orvane::agentjob

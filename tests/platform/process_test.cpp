#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process_hygiene.h"
#include "platform/process_info.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

using ::testing::HasSubstr;
using orvane::testing::runProgram;

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

TEST(SpawnProcess, PassesEnvironmentWorkingDirAndDescriptors) {
  orvane::testing::TempDir dir;
  Pipe in, out, err;
  ASSERT_EQ(::write(in.write.get(), "from stdin", 10), 10);
  in.write.reset();
  SpawnOptions options;
  options.program = "sh";  // looked up on the given PATH
  options.args = {"sh", "-c", "echo \"$GREETING\"; pwd; cat; echo oops >&2"};
  options.environment = std::vector<std::string>{"GREETING=hello there", "PATH=/usr/bin:/bin"};
  options.workingDir = dir.path().string();
  options.stdinFd = in.read.get();
  options.stdoutFd = out.write.get();
  options.stderrFd = err.write.get();
  auto child = spawnProcess(options);
  ASSERT_TRUE(child) << child.error().message();
  out.write.reset();
  err.write.reset();
  EXPECT_EQ(readAll(out.read.get()), "hello there\n" + dir.path().string() + "\nfrom stdin");
  EXPECT_EQ(readAll(err.read.get()), "oops\n");
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(SpawnProcess, UnsetStreamsAreDevNull) {
  Pipe out;
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"sh", "-c", "readlink /proc/self/fd/0 /proc/self/fd/2; cat"};
  options.stdoutFd = out.write.get();
  auto child = spawnProcess(options);
  ASSERT_TRUE(child) << child.error().message();
  out.write.reset();
  EXPECT_EQ(readAll(out.read.get()), "/dev/null\n/dev/null\n");
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(SpawnProcess, FailedExecIsAnError) {
  SpawnOptions missingPath;
  missingPath.program = "/nonexistent/program";
  auto child = spawnProcess(missingPath);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "fork/exec /nonexistent/program: no such file or directory");

  SpawnOptions missingName;
  missingName.program = "orvane-no-such-program";
  missingName.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  child = spawnProcess(missingName);
  ASSERT_FALSE(child);
  EXPECT_THAT(child.error().message(), HasSubstr("executable file not found"));

  SpawnOptions missingDir;
  missingDir.program = "/bin/true";
  missingDir.workingDir = "/nonexistent/dir";
  child = spawnProcess(missingDir);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "chdir /nonexistent/dir: no such file or directory");

  SpawnOptions notExecutable;
  notExecutable.program = "/etc/hostname";
  child = spawnProcess(notExecutable);
  ASSERT_FALSE(child);
  EXPECT_THAT(child.error().message(), HasSubstr("fork/exec /etc/hostname: "));
}

TEST(SpawnProcess, ExitStatusTable) {
  const struct {
    const char* script;
    int expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
      {"kill -INT $$", 128 + SIGINT},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"sh", "-c", c.script};
    auto child = spawnProcess(options);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(child->wait().value_or(-1), c.expected) << c.script;
    EXPECT_EQ(child->wait().value_or(-1), c.expected) << "second wait of " << c.script;
  }
}

TEST(SpawnProcess, NoDescriptorLeaksIntoTheChild) {
  // Descriptors opened without close-on-exec, as a careless library might.
  const UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaky);
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  const UniqueFd pipeRead(raw[0]), pipeWrite(raw[1]);

  std::string script = "for n in";
  for (const int fd : {leaky.get(), pipeRead.get(), pipeWrite.get()}) script += " " + std::to_string(fd);
  script += "; do [ -e /proc/$$/fd/$n ] && echo \"leaked $n\"; done; exit 0";
  const auto result = runProgram({"/bin/sh", "-c", script});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
}

// The signal numbers set in a /proc/<pid>/status mask line such as "SigIgn".
bool maskHas(const std::string& status, const std::string& field, int sig) {
  const auto at = status.find(field + ":\t");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  return (mask >> (sig - 1)) & 1;
}

TEST(SpawnProcess, ChildStartsWithDefaultSignals) {
  applyProcessHygiene();  // this process ignores SIGPIPE
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);
  const auto result = runProgram({"/bin/cat", "/proc/self/status"});
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  ASSERT_TRUE(maskHas(orvane::testing::readFile("/proc/self/status"), "SigIgn", SIGPIPE));
  ASSERT_NE(result.out.find("SigBlk:"), std::string::npos) << result.out;
  EXPECT_FALSE(maskHas(result.out, "SigIgn", SIGPIPE)) << result.out;
  EXPECT_FALSE(maskHas(result.out, "SigBlk", SIGUSR1)) << result.out;
}

TEST(SpawnProcess, SessionAndProcessGroup) {
  for (const bool session : {true, false}) {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"sleep", "30"};
    options.newSession = session;
    options.newProcessGroup = !session;
    auto child = spawnProcess(options);
    ASSERT_TRUE(child) << child.error().message();
    const auto stat = readProcessStat(child->pid());
    ASSERT_TRUE(stat) << stat.error().message();
    EXPECT_EQ(stat->processGroup, child->pid());
    EXPECT_EQ(stat->session, session ? child->pid() : ::getsid(0));
    ASSERT_TRUE(child->kill(SIGKILL));
    EXPECT_EQ(child->wait().value_or(-1), 128 + SIGKILL);
  }
}

TEST(SpawnProcess, TryWaitAndKill) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"sleep", "30"};
  auto child = spawnProcess(options);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_FALSE(child->tryWait());
  EXPECT_TRUE(isProcessAlive(child->pid()));
  ASSERT_TRUE(child->kill(SIGTERM));
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGTERM);
  EXPECT_EQ(child->tryWait(), 128 + SIGTERM);
  EXPECT_FALSE(child->kill(SIGTERM)) << "a reaped child is never signalled";
}

TEST(ProcessInfo, ReadsAnotherProcess) {
  SpawnOptions options;
  // A shell that stays alive with arguments it does not look at ("sleep"
  // itself would exit at once on them and leave an empty cmdline behind).
  options.program = "/bin/sh";
  options.args = {"sh", "-c", "sleep 30; exit 0", "an argument with spaces", ""};
  options.newProcessGroup = true;  // so the shell's sleep ends with it
  auto child = spawnProcess(options);
  ASSERT_TRUE(child) << child.error().message();
  // The exec has happened once the kernel shows the new argv.
  std::vector<std::string> argv;
  for (int i = 0; i < 2000 && argv != options.args; ++i) {
    argv = readProcessArgv(child->pid()).value_or(std::vector<std::string>{});
    if (argv != options.args) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(argv, options.args);
  EXPECT_EQ(processUid(child->pid()).value_or(-1), ::getuid());
  EXPECT_EQ(parentPid(child->pid()).value_or(-1), ::getpid());

  ASSERT_TRUE(child->kill(SIGKILL));
  ::kill(-child->pid(), SIGKILL);
  // Ended but not yet reaped: a zombie is not alive.
  pollfd p{child->pidfd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_FALSE(isProcessAlive(child->pid()));
  child->wait();
  EXPECT_FALSE(isProcessAlive(child->pid()));
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_TRUE(isProcessAlive(::getpid()));
  EXPECT_TRUE(readProcessArgv(child->pid()).error().isNotExist());
}

}  // namespace
}  // namespace orvane::platform

// Runs the real agent program and checks how it picks its mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct AgentRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the agent program with `args`, empty standard input, both outputs
// captured; killed after 10 s.
AgentRun runAgent(std::vector<std::string> args) {
  args.insert(args.begin(), ORVANE_AGENT_BIN);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  AgentRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return run;
  }

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, 10000) <= 0) {
      ADD_FAILURE() << "agent program did not finish";
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

constexpr const char* kUsage =
    "usage: orvane-agent "
    "<catalog|runtime-profile|job|download|daemon|task|api-proxy|check-api|profile|config|attach|terminal-attach> "
    "[options]\n";

TEST(ModesTest, MissingOrUnknownModeWordPrintsUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"Task"}, {"nope"}, {"task-"}, {""}, {"--help"}}) {
    const AgentRun run = runAgent(args);
    const std::string word = args.empty() ? "(none)" : args.front();
    EXPECT_EQ(run.exitCode, 2) << word;
    EXPECT_EQ(run.err, kUsage) << word;
    EXPECT_EQ(run.out, "") << word;
  }
}

TEST(ModesTest, UnlistedRuntimeCacheRefreshIsAMode) {
  const AgentRun run = runAgent({"runtime-cache-refresh"});
  EXPECT_NE(run.exitCode, 2);
  EXPECT_EQ(run.err.find("usage: orvane-agent <"), std::string::npos) << run.err;
}

}  // namespace

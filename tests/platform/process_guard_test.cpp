// Children that end with their owner: exit codes and signals come through
// the guard, a program that cannot start fails the start, and whatever the
// program started (also in a session of its own) ends with it, or when its
// owner lets go of it.

#include "platform/process_guard.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions guarded(std::string script) {
  SpawnOptions options;
  options.program = "/bin/bash";
  options.args = {"bash", "-c", std::move(script)};
  options.newProcessGroup = true;
  options.endWithParent = true;
  return options;
}

bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = orvane::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return !alive(pid);
}

// The pids a script wrote, one a line, once there are `count` of them.
std::vector<pid_t> pidsIn(const std::filesystem::path& file, std::size_t count) {
  std::vector<pid_t> pids;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pids.clear();
    if (std::filesystem::exists(file)) {
      std::string text = orvane::testing::readFile(file);
      for (std::size_t at = 0; (at = text.find_first_of("0123456789", at)) != std::string::npos;) {
        const std::size_t end = text.find_first_not_of("0123456789", at);
        pids.push_back(std::stoi(text.substr(at, end - at)));
        at = end == std::string::npos ? text.size() : end;
      }
    }
    if (pids.size() >= count) return pids;
    std::this_thread::sleep_for(20ms);
  }
  return pids;
}

TEST(ProcessGuard, EndsLikeTheProgram) {
  struct Case {
    std::string script;
    int status;  // as exitStatusFromWaitStatus gives it
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -TERM $$", 128 + SIGTERM}};
  for (const Case& c : cases) {
    auto child = spawnProcess(guarded(c.script));
    ASSERT_TRUE(child) << child.error().message();
    auto status = child->wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(*status, c.status) << c.script;
  }
}

TEST(ProcessGuard, AProgramThatCannotStartFailsTheStart) {
  const orvane::testing::TempDir dir;
  orvane::testing::writeFile(dir / "broken", "#!/nonexistent/interpreter\n");
  std::filesystem::permissions(dir / "broken", std::filesystem::perms::owner_all);
  SpawnOptions options = guarded("");
  options.program = (dir / "broken").string();
  options.args = {};
  auto child = spawnProcess(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "fork/exec " + (dir / "broken").string() + ": no such file or directory");

  options = guarded("exit 0");
  options.workingDir = (dir / "missing").string();
  child = spawnProcess(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "chdir " + (dir / "missing").string() + ": no such file or directory");
}

TEST(ProcessGuard, WhatTheProgramLeftRunningEndsWithIt) {
  const orvane::testing::TempDir dir;
  const auto pids = dir / "pids";
  auto child = spawnProcess(guarded("sleep 60 & echo $! >> '" + pids.string() + "'; setsid sleep 60 & echo $! >> '" +
                                    pids.string() + "'; sleep 0.2; exit 3"));
  ASSERT_TRUE(child) << child.error().message();
  const auto started = pidsIn(pids, 2);
  ASSERT_EQ(started.size(), 2u);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);
  for (const pid_t pid : started) EXPECT_FALSE(alive(pid)) << pid;
}

TEST(ProcessGuard, LettingGoEndsTheWholeTree) {
  const orvane::testing::TempDir dir;
  const auto pids = dir / "pids";
  auto child = spawnProcess(guarded("echo $$ >> '" + pids.string() + "'; sleep 60 & echo $! >> '" + pids.string() +
                                    "'; (setsid sleep 60 & echo $! >> '" + pids.string() + "'); wait"));
  ASSERT_TRUE(child) << child.error().message();
  const auto started = pidsIn(pids, 3);
  ASSERT_EQ(started.size(), 3u);
  const pid_t guard = child->pid();
  {
    ChildProcess dropped = std::move(*child);  // closes the lifeline, as the owner's death does
  }
  for (const pid_t pid : started) EXPECT_TRUE(endsWithin(pid, 5s)) << pid;
  int raw = 0;
  EXPECT_EQ(::waitpid(guard, &raw, 0), guard);
}

}  // namespace
}  // namespace orvane::platform

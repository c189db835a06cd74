#include "platform/process_tree.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_info.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Orphans of the trees below are re-parented to this process rather than to
// init (which may never reap them here), so the test can see them vanish.
class ProcessTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void TearDown() override { reapOrphans(); }

  static void reapOrphans() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  static ChildProcess start(const std::vector<std::string>& args, bool newSession) {
    SpawnOptions options;
    options.program = args.front();
    options.args = args;
    options.newSession = newSession;
    auto child = spawnProcess(options);
    EXPECT_TRUE(child) << child.error().message();
    return child ? std::move(*child) : ChildProcess();
  }

  // Every process, zombies included, whose session is `sid`.
  static std::vector<pid_t> sessionMembers(pid_t sid) {
    std::vector<pid_t> pids;
    for (const auto& p : listProcesses())
      if (p.session == sid) pids.push_back(p.pid);
    return pids;
  }

  static std::vector<pid_t> liveOf(const std::vector<pid_t>& pids) {
    std::vector<pid_t> live;
    std::copy_if(pids.begin(), pids.end(), std::back_inserter(live), isProcessAlive);
    return live;
  }

  template <typename Predicate>
  static bool eventually(Predicate done) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
};

TEST_F(ProcessTreeTest, EndsTreeWithGrandchildrenAndOrphans) {
  auto root = start({"/bin/bash", "-c", "(sleep 300 & sleep 300 &) ; bash -c \"sleep 300 & wait\" & wait"}, true);
  ASSERT_TRUE(root.valid());
  const pid_t sid = root.pid();
  // bash, two orphaned sleeps, the inner bash and its sleep.
  ASSERT_TRUE(eventually([&] { return liveOf(sessionMembers(sid)).size() == 5; }))
      << "tree never formed: " << sessionMembers(sid).size() << " processes";
  const auto members = sessionMembers(sid);

  const auto killed = killProcessTree(root.pid(), root.pidfd());
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_EQ(root.wait().value_or(-1), 128 + SIGKILL);
  EXPECT_TRUE(liveOf(members).empty());
  reapOrphans();
  EXPECT_TRUE(eventually([&] { return sessionMembers(sid).empty(); })) << "left in /proc";
}

TEST_F(ProcessTreeTest, EndsDescendantsByParentLinks) {
  // Same session as this test: only parent links identify the tree.
  auto root = start({"/bin/bash", "-c", "bash -c 'sleep 300 & wait' & sleep 300 & wait"}, false);
  ASSERT_TRUE(root.valid());
  ASSERT_TRUE(eventually([&] { return descendants(root.pid()).size() == 3; }));
  const auto tree = descendants(root.pid());

  const auto killed = killProcessTree(root.pid());
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_EQ(root.wait().value_or(-1), 128 + SIGKILL);
  EXPECT_TRUE(liveOf(tree).empty());
  EXPECT_TRUE(isProcessAlive(::getpid()));
}

TEST_F(ProcessTreeTest, DescendantsListChildrenBeforeGrandchildren) {
  auto root = start({"/bin/bash", "-c", "bash -c 'sleep 300 & wait' & wait"}, true);
  ASSERT_TRUE(root.valid());
  ASSERT_TRUE(eventually([&] { return descendants(root.pid()).size() == 2; }));
  const auto tree = descendants(root.pid());
  EXPECT_EQ(parentPid(tree[0]).value_or(0), root.pid());
  EXPECT_EQ(parentPid(tree[1]).value_or(0), tree[0]);
  EXPECT_TRUE(descendants(0).empty());
  EXPECT_TRUE(descendants(1).empty());
  ASSERT_TRUE(killProcessTree(root.pid(), root.pidfd()));
  root.wait();
}

TEST_F(ProcessTreeTest, MissingRootIsAnError) {
  const pid_t nobody = 0x3fffffff;  // above any pid_max
  const auto killed = killProcessTree(nobody);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().message(), "process 1073741823 not found");
}

TEST_F(ProcessTreeTest, EndedChildWithOrphansStillEndsTheOrphans) {
  // The root exits at once and stays unreaped; its session lives on.
  auto root = start({"/bin/bash", "-c", "(sleep 300 &)"}, true);
  ASSERT_TRUE(root.valid());
  const pid_t sid = root.pid();
  ASSERT_TRUE(eventually([&] { return !isProcessAlive(root.pid()) && liveOf(sessionMembers(sid)).size() == 1; }));
  const auto killed = killProcessTree(root.pid(), root.pidfd());
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_TRUE(liveOf(sessionMembers(sid)).empty());
  root.wait();
}

TEST_F(ProcessTreeTest, VerifiedKillChecksArgvAndUidFirst) {
  const std::vector<std::string> expected{"/bin/bash", "-c", "sleep 300; exit", "--orvane-marker"};
  auto target = start(expected, true);
  ASSERT_TRUE(target.valid());
  ASSERT_TRUE(eventually([&] { return readProcessArgv(target.pid()).value_or(std::vector<std::string>{}) == expected; }));

  std::vector<std::string> seenArgv;
  uid_t seenUid = 12345;
  const auto refused = killVerifiedProcess(target.pid(), [&](const std::vector<std::string>& argv, uid_t uid) {
    seenArgv = argv;
    seenUid = uid;
    return false;
  });
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(*refused);
  EXPECT_EQ(seenArgv, expected);
  EXPECT_EQ(seenUid, ::getuid());
  EXPECT_TRUE(isProcessAlive(target.pid())) << "a refused process is left alone";

  const auto accepted = killVerifiedProcess(
      target.pid(), [&](const std::vector<std::string>& argv, uid_t) { return argv == expected; });
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_TRUE(*accepted);
  EXPECT_EQ(target.wait().value_or(-1), 128 + SIGKILL);
  EXPECT_TRUE(liveOf(sessionMembers(target.pid())).empty()) << "its child sleep ended too";

  EXPECT_FALSE(killVerifiedProcess(0x3fffffff, [](const auto&, uid_t) { return true; }).value_or(true));
}

TEST_F(ProcessTreeTest, KillByExecutableComparesTheProgramNotTheArguments) {
  // The arguments name another program; only the executable decides.
  auto target = start({"/bin/bash", "-c", "sleep 300; exit", "/usr/bin/orvane-agent"}, true);
  ASSERT_TRUE(target.valid());
  ASSERT_TRUE(eventually([&] { return readProcessExecutable(target.pid()).has_value(); }));
  const std::string program = *readProcessExecutable(target.pid());

  for (const std::string& other : {std::string("/usr/bin/orvane-agent"), program + "-other", std::string()}) {
    const auto refused = killProcessRunning(target.pid(), other);
    ASSERT_TRUE(refused) << refused.error().message();
    EXPECT_FALSE(*refused) << other;
  }
  EXPECT_TRUE(isProcessAlive(target.pid()));

  // A program file replaced since the process started still counts as it.
  const auto killed = killProcessRunning(target.pid(), program + " (deleted)");
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_TRUE(*killed);
  EXPECT_EQ(target.wait().value_or(-1), 128 + SIGKILL);

  EXPECT_FALSE(killProcessRunning(0x3fffffff, program).value_or(true));
}

}  // namespace
}  // namespace orvane::platform

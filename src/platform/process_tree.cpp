#include "platform/process_tree.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "common/gofmt.h"
#include "platform/process_info.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUpAfter = std::chrono::seconds(5);
constexpr auto kRoundWait = std::chrono::milliseconds(200);

// True when the pidfd's process is this process's child and not yet reaped,
// so its pid still names it even after it ended.
bool isUnreapedChild(int pidfd, pid_t pid) {
  siginfo_t info{};
  return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

class TreeKill {
 public:
  TreeKill(pid_t root, int rootPidfd, const ProcessStat& rootStat) : root_(root), rootPidfd_(rootPidfd) {
    leadsGroup_ = rootStat.processGroup == root;
    leadsSession_ = rootStat.session == root;
  }

  Status run() {
    const auto giveUp = Clock::now() + kGiveUpAfter;
    send(rootPidfd_, SIGSTOP);
    while (true) {
      freeze();
      const auto live = liveMembers();
      if (live.empty()) return {};
      if (Clock::now() >= giveUp) return fail(survivorsError(live));
      for (const auto& [pid, fd] : live) send(fd, SIGKILL);
      awaitExit(live, std::min<Clock::duration>(kRoundWait, giveUp - Clock::now()));
    }
  }

 private:
  static void send(int pidfd, int sig) {
    // A member that already ended needs nothing; any other failure shows up
    // as a survivor at the end.
    (void)signalPidfd(pidfd, sig);
  }

  bool parentIsLiveMember(pid_t parent) const {
    if (parent == root_) return !pidfdExited(rootPidfd_);
    const auto it = members_.find(parent);
    return it != members_.end() && !pidfdExited(it->second.get());
  }

  bool belongs(const ProcessStat& p) const {
    if (p.pid <= 1 || p.pid == root_ || p.pid == self_) return false;
    if (leadsGroup_ && p.processGroup == root_) return true;
    if (leadsSession_ && p.session == root_) return true;
    return parentIsLiveMember(p.parent);
  }

  // Stops every process of the tree, rescanning until a pass finds nobody
  // new: a stopped process cannot fork, so the set ends up closed.
  void freeze() {
    bool added = true;
    while (added) {
      added = false;
      for (const auto& p : listProcesses()) {
        if (p.state == 'Z' || members_.contains(p.pid) || !belongs(p)) continue;
        auto fd = openPidfd(p.pid);
        if (!fd) continue;
        // Re-check through the pidfd: the pid may have been reused since the
        // scan. A live pidfd after the read means the read was of its process.
        const auto fresh = readProcessStat(p.pid);
        if (!fresh || !belongs(*fresh) || pidfdExited(fd->get())) continue;
        send(fd->get(), SIGSTOP);
        members_.emplace(p.pid, std::move(*fd));
        added = true;
      }
    }
  }

  std::vector<std::pair<pid_t, int>> liveMembers() const {
    std::vector<std::pair<pid_t, int>> live;
    if (!pidfdExited(rootPidfd_)) live.emplace_back(root_, rootPidfd_);
    for (const auto& [pid, fd] : members_)
      if (!pidfdExited(fd.get())) live.emplace_back(pid, fd.get());
    return live;
  }

  static void awaitExit(const std::vector<std::pair<pid_t, int>>& live, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    for (const auto& [pid, fd] : live) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

  Error survivorsError(const std::vector<std::pair<pid_t, int>>& live) const {
    std::string pids;
    for (const auto& [pid, fd] : live) pids += (pids.empty() ? "" : " ") + std::to_string(pid);
    return Error(sprintf("process tree %d is still running after kill: processes %s", root_, pids));
  }

  const pid_t root_;
  const int rootPidfd_;
  const pid_t self_ = ::getpid();
  bool leadsGroup_ = false;
  bool leadsSession_ = false;
  std::map<pid_t, UniqueFd> members_;
};

}  // namespace

Status killProcessTree(pid_t root, int rootPidfd) {
  if (root <= 1) return fail(sprintf("process %d not found", root));
  const auto stat = readProcessStat(root);
  // Once the root has ended its pid may already name another process, unless
  // it is our own child still waiting to be reaped.
  if (pidfdExited(rootPidfd) && !isUnreapedChild(rootPidfd, root)) return {};
  if (!stat) {
    if (stat.error().isNotExist()) return {};
    return fail(stat.error());
  }
  return TreeKill(root, rootPidfd, *stat).run();
}

Status killProcessTree(pid_t root) {
  if (root <= 1) return fail(sprintf("process %d not found", root));
  auto fd = openPidfd(root);
  if (!fd) return fail(fd.error());
  return killProcessTree(root, fd->get());
}

Result<bool> killVerifiedProcess(pid_t pid, const ProcessVerifier& verify) {
  if (pid <= 1) return false;
  auto fd = openPidfd(pid);
  if (!fd) return false;
  const auto argv = readProcessArgv(pid);
  const auto uid = processUid(pid);
  // Still alive after the reads: they were of the process the pidfd holds.
  if (!argv || !uid || pidfdExited(fd->get())) return false;
  if (!verify(*argv, *uid)) return false;
  if (auto killed = killProcessTree(pid, fd->get()); !killed) return fail(killed.error());
  return true;
}

namespace {

std::string_view withoutDeletedMark(std::string_view path) {
  constexpr std::string_view mark = " (deleted)";
  if (path.ends_with(mark)) path.remove_suffix(mark.size());
  return path;
}

}  // namespace

Result<bool> killProcessRunning(pid_t pid, std::string_view executable) {
  if (pid <= 1 || executable.empty()) return false;
  auto fd = openPidfd(pid);
  if (!fd) return false;
  const auto program = readProcessExecutable(pid);
  const auto uid = processUid(pid);
  // Still alive after the reads: they were of the process the pidfd holds.
  if (!program || !uid || pidfdExited(fd->get())) return false;
  if (*uid != ::getuid() || withoutDeletedMark(*program) != withoutDeletedMark(executable)) return false;
  if (auto sent = signalPidfd(fd->get(), SIGKILL); !sent) return fail(sent.error());
  if (!waitPidfdExit(fd->get(), std::chrono::seconds(2))) return fail(sprintf("process %d did not end", pid));
  return true;
}

}  // namespace orvane::platform

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/gofmt.h"
#include "platform/executable_search.h"
#include "platform/process_guard.h"
#include "platform/process_info.h"

extern char** environ;

namespace orvane::platform {
namespace {

std::string pathVariable(const SpawnOptions& options) {
  if (options.environment) {
    for (const auto& entry : *options.environment)
      if (entry.starts_with("PATH=")) return entry.substr(5);
    return {};
  }
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}

// The program as a path: names are looked up on the child's PATH.
Result<std::string> resolveProgram(const SpawnOptions& options) {
  return lookPath(options.program, pathVariable(options));
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> list;
  list.reserve(strings.size() + 1);
  for (const auto& s : strings) list.push_back(const_cast<char*>(s.c_str()));
  list.push_back(nullptr);
  return list;
}

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Puts `fd` (or /dev/null) on `target` in the child. A source among 0..2 is
// first copied above 2 so one redirection cannot overwrite another's source.
Status addStandardStream(SpawnSetup& setup, int fd, int target, std::vector<UniqueFd>& keep) {
  if (fd < 0) {
    const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (const int rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0); rc != 0)
      return fail(Error::fromErrno("spawn: /dev/null", rc));
    return {};
  }
  int source = fd;
  if (fd <= STDERR_FILENO && fd != target) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy) return fail(Error::fromErrno("spawn: duplicate descriptor", errno));
    source = copy.get();
    keep.push_back(std::move(copy));
  }
  // dup2 onto itself clears close-on-exec in glibc's posix_spawn.
  if (const int rc = posix_spawn_file_actions_adddup2(&setup.actions, source, target); rc != 0)
    return fail(Error::fromErrno("spawn: redirect descriptor", rc));
  return {};
}

Result<ChildProcess> spawnWithGuard(const SpawnOptions& options, const std::string& path) {
  if (options.programFd >= 0) return fail("spawn: a guarded child cannot run an open program file");
  const std::vector<std::string> args = options.args.empty() ? std::vector<std::string>{options.program} : options.args;
  auto argv = pointers(args);
  std::vector<char*> envp;
  if (options.environment) envp = pointers(*options.environment);
  return spawnGuarded({.path = path.c_str(),
                       .argv = argv.data(),
                       .envp = options.environment ? envp.data() : environ,
                       .stdinFd = options.stdinFd,
                       .stdoutFd = options.stdoutFd,
                       .stderrFd = options.stderrFd,
                       .workingDir = options.workingDir.empty() ? nullptr : options.workingDir.c_str(),
                       .newSession = options.newSession,
                       .newProcessGroup = options.newProcessGroup});
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      lifeline_(std::move(other.lifeline_)),
      status_(std::exchange(other.status_, {})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    lifeline_ = std::move(other.lifeline_);
    status_ = std::exchange(other.status_, {});
  }
  return *this;
}

Result<int> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("wait: no process");
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return fail(Error::fromErrno(sprintf("wait %d: %s", pid_, std::strerror(errno)), errno));
  }
  status_ = exitStatusFromWaitStatus(raw);
  return *status_;
}

std::optional<int> ChildProcess::tryWait() {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t rc;
  do rc = ::waitpid(pid_, &raw, WNOHANG);
  while (rc < 0 && errno == EINTR);
  if (rc != pid_) return std::nullopt;
  status_ = exitStatusFromWaitStatus(raw);
  return status_;
}

Status ChildProcess::kill(int sig) const {
  if (!pidfd_) return fail("kill: no process");
  return signalPidfd(pidfd_.get(), sig);
}

Status ChildProcess::killNow() const { return kill(SIGKILL); }

Result<ChildProcess> spawnProcess(const SpawnOptions& options) {
  constexpr int kProgramDescriptor = STDERR_FILENO + 1;
  auto path = options.programFd >= 0 ? Result<std::string>("/proc/self/fd/" + std::to_string(kProgramDescriptor))
                                     : resolveProgram(options);
  if (!path) return fail(path.error());
  if (options.endWithParent) return spawnWithGuard(options, *path);

  SpawnSetup setup;
  // A clean signal state: nothing blocked, every disposition default (an
  // ignored SIGPIPE would otherwise survive exec).
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&setup.attr, &mask);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<UniqueFd> keep;
  for (const auto& [fd, target] : {std::pair{options.stdinFd, STDIN_FILENO}, std::pair{options.stdoutFd, STDOUT_FILENO},
                                   std::pair{options.stderrFd, STDERR_FILENO}}) {
    if (auto added = addStandardStream(setup, fd, target, keep); !added) return fail(added.error());
  }
  int firstClosed = STDERR_FILENO + 1;
  if (options.programFd >= 0) {
    // dup2 onto itself clears close-on-exec too; the path resolves in the child.
    if (const int rc = posix_spawn_file_actions_adddup2(&setup.actions, options.programFd, kProgramDescriptor); rc != 0)
      return fail(Error::fromErrno("spawn: program descriptor", rc));
    firstClosed = kProgramDescriptor + 1;
  }
  // Descriptors are close-on-exec by convention; this also covers any that a
  // library opened without the flag.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, firstClosed);
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDir.c_str());

  const std::vector<std::string> args = options.args.empty() ? std::vector<std::string>{options.program} : options.args;
  auto argv = pointers(args);
  std::vector<char*> envp;
  if (options.environment) envp = pointers(*options.environment);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(),
                               options.environment ? envp.data() : environ);
  if (rc != 0) {
    if (!options.workingDir.empty() && ::access(options.workingDir.c_str(), X_OK) != 0)
      return fail(Error::pathError("chdir", options.workingDir, errno));
    return fail(Error::pathError("fork/exec", options.programFd >= 0 ? options.program : *path, rc));
  }

  auto pidfd = openPidfd(pid);
  if (!pidfd) {
    // Cannot happen for our own unreaped child short of running out of
    // descriptors; do not leave it behind unowned.
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return fail(pidfd.error());
  }
  return ChildProcess(pid, std::move(*pidfd));
}

Result<std::optional<int>> tryWaitChild(pid_t pid) {
  int status = 0;
  pid_t rc;
  do rc = ::waitpid(pid, &status, WNOHANG);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(Error::fromErrno("waitpid", errno));
  if (rc == 0) return std::optional<int>();
  return std::optional<int>(exitStatusFromWaitStatus(status));
}

Result<int> waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return fail(Error::fromErrno("waitpid", errno));
  return exitStatusFromWaitStatus(status);
}

int exitStatusFromWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace orvane::platform

#include "platform/process_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process_info.h"

namespace orvane::platform {
namespace {

// In the guard the descriptors sit at fixed places: 0..2 the standard
// streams, then the lifeline and the start report.
constexpr int kLifeline = 3;
constexpr int kStartReport = 4;

// What the start report carries when the program could not start.
enum class StartStage : int { chdir = 1, fork = 2, exec = 3 };
struct StartFailure {
  StartStage stage;
  int error;
};

// Everything below runs in the forked guard or its child: only calls that
// are safe after fork in a process with threads (no allocation, no locks).

void reportStart(StartStage stage, int error) {
  const StartFailure failure{stage, error};
  ssize_t rc;
  do rc = ::write(kStartReport, &failure, sizeof failure);
  while (rc < 0 && errno == EINTR);
}

void resetSignals() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int parseDecimal(const char* text, bool& ok) {
  int value = 0;
  ok = *text != '\0';
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') {
      ok = false;
      return 0;
    }
    value = value * 10 + (*text - '0');
  }
  return value;
}

// The parent pid in /proc/<pid>/stat, -1 when it cannot be read.
pid_t parentOf(const char* pidText) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* c = pidText; *c != '\0' && at < sizeof path - 6; ++c) path[at++] = *c;
  std::memcpy(path + at, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return -1;
  buffer[got] = '\0';
  // "pid (name) S ppid ...": the name may hold anything, so the last ')'.
  const char* close = nullptr;
  for (const char* c = buffer; *c != '\0'; ++c)
    if (*c == ')') close = c;
  if (close == nullptr || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') return -1;
  pid_t parent = 0;
  for (const char* c = close + 4; *c >= '0' && *c <= '9'; ++c) parent = parent * 10 + (*c - '0');
  return parent;
}

struct LinuxDirent64 {
  ino64_t inode;
  off64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// SIGKILL to every child of this process (orphans of the program land
// here, since the guard is their subreaper).
void killChildren() {
  const pid_t self = ::getpid();
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(LinuxDirent64) char buffer[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->length;
      bool numeric = false;
      const int pid = parseDecimal(entry->name, numeric);
      if (numeric && pid != self && parentOf(entry->name) == self) {
        ::kill(-pid, SIGKILL);  // its own group, when it leads one
        ::kill(pid, SIGKILL);
      }
    }
  }
  ::close(proc);
}

// Ends the program's group and every descendant, and reaps them all.
void endTree(pid_t group) {
  ::kill(-group, SIGKILL);
  const struct timespec pause {0, 10 * 1000 * 1000};
  for (;;) {
    killChildren();
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(-1, &status, WNOHANG);
    while (reaped > 0 || (reaped < 0 && errno == EINTR));
    if (reaped < 0 && errno == ECHILD) return;
    ::nanosleep(&pause, nullptr);
  }
}

// Exits as the program did: its exit code, or the same signal.
[[noreturn]] void exitLike(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// A copy of `fd` (or /dev/null) above the fixed places.
int lift(int fd, int nullFlags) {
  if (fd < 0) {
    const int opened = ::open("/dev/null", nullFlags);
    if (opened < 0) return -1;
    const int lifted = ::fcntl(opened, F_DUPFD, 10);
    ::close(opened);
    return lifted;
  }
  return ::fcntl(fd, F_DUPFD, 10);
}

[[noreturn]] void runProgram(const GuardedLaunch& launch) {
  ::close(kLifeline);
  ::setpgid(0, 0);
  ::execve(launch.path, launch.argv, launch.envp);
  reportStart(StartStage::exec, errno);
  ::_exit(127);
}

[[noreturn]] void runGuard(const GuardedLaunch& launch, int lifeline, int startReport) {
  resetSignals();
  if (launch.newSession) {
    ::setsid();
  } else if (launch.newProcessGroup) {
    ::setpgid(0, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  const int in = lift(launch.stdinFd, O_RDONLY);
  const int out = lift(launch.stdoutFd, O_WRONLY);
  const int err = lift(launch.stderrFd, O_WRONLY);
  const int life = ::fcntl(lifeline, F_DUPFD, 10);
  const int report = ::fcntl(startReport, F_DUPFD, 10);
  if (in < 0 || out < 0 || err < 0 || life < 0 || report < 0) ::_exit(127);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ::dup2(life, kLifeline);
  ::dup2(report, kStartReport);
  ::fcntl(kStartReport, F_SETFD, FD_CLOEXEC);
  ::syscall(SYS_close_range, kStartReport + 1, ~0U, 0);

  if (launch.workingDir != nullptr && ::chdir(launch.workingDir) != 0) {
    reportStart(StartStage::chdir, errno);
    ::_exit(127);
  }
  const pid_t program = ::fork();
  if (program == 0) runProgram(launch);
  if (program < 0) {
    reportStart(StartStage::fork, errno);
    ::_exit(127);
  }
  ::close(kStartReport);
  // The program's own group, so that one signal reaches what it started.
  ::setpgid(program, program);

  const int programFd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  for (;;) {
    struct pollfd watched[2] = {{kLifeline, POLLIN, 0}, {programFd, POLLIN, 0}};
    const int ready = ::poll(watched, programFd >= 0 ? 2 : 1, programFd >= 0 ? -1 : 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && watched[0].revents != 0) {
      char byte;
      const ssize_t got = ::read(kLifeline, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;  // the owner is gone
    }
    int status = 0;
    const pid_t ended = ::waitpid(program, &status, WNOHANG);
    if (ended == program) {
      endTree(program);
      exitLike(status);
    }
  }
  endTree(program);
  ::_exit(128 + SIGKILL);
}

}  // namespace

Result<ChildProcess> spawnGuarded(const GuardedLaunch& launch) {
  int lifeline[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", errno));
  UniqueFd lifelineRead(lifeline[0]);
  UniqueFd lifelineWrite(lifeline[1]);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", errno));
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);

  const pid_t guard = ::fork();
  if (guard < 0) return fail(Error::pathError("fork/exec", launch.path, errno));
  if (guard == 0) runGuard(launch, lifelineRead.get(), reportWrite.get());

  lifelineRead.reset();
  reportWrite.reset();
  // The report closes without a word once the program has been executed.
  StartFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t rc = ::read(reportRead.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    got += static_cast<std::size_t>(rc);
  }
  auto reapGuard = [guard] {
    int raw = 0;
    while (::waitpid(guard, &raw, 0) < 0 && errno == EINTR) {
    }
  };
  if (got == sizeof failure) {
    reapGuard();
    if (failure.stage == StartStage::chdir) return fail(Error::pathError("chdir", launch.workingDir, failure.error));
    return fail(Error::pathError("fork/exec", launch.path, failure.error));
  }
  auto pidfd = openPidfd(guard);
  if (!pidfd) {
    lifelineWrite.reset();  // the guard ends the program
    reapGuard();
    return fail(pidfd.error());
  }
  return ChildProcess(guard, std::move(*pidfd), std::move(lifelineWrite));
}

}  // namespace orvane::platform

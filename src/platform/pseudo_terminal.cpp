#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/gofmt.h"
#include "platform/executable_search.h"

namespace orvane::platform {
namespace {

// A name is looked up on this process's PATH, as a console host would; a
// relative path is taken from this process's directory, not the program's.
Result<std::string> resolveProgram(const std::string& program) {
  if (program.empty()) return fail("exec: no command");
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/') return program;
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return fail(Error::fromErrno("getwd", errno));
    std::string absolute = std::string(cwd) + "/" + program;
    std::free(cwd);
    return absolute;
  }
  const char* pathVariable = std::getenv("PATH");
  return lookPath(program, pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin");
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> list;
  list.reserve(strings.size() + 1);
  for (const auto& s : strings) list.push_back(const_cast<char*>(s.c_str()));
  list.push_back(nullptr);
  return list;
}

// Tells the parent which step failed, with errno.
[[noreturn]] void die(int report, int step) {
  const int payload[2] = {errno, step};
  [[maybe_unused]] const auto n = ::write(report, payload, sizeof payload);
  ::_exit(127);
}

// Only async-signal-safe calls between fork and exec: this may run while other
// threads hold locks.
[[noreturn]] void runChild(int slave, int report, const char* dir, const char* path, char* const argv[],
                           char* const envp[]) {
  // Dispositions that this process ignores would survive exec; the program
  // starts with defaults and an empty signal mask.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) die(report, 0);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) die(report, 1);
  for (int fd = 0; fd <= 2; ++fd)
    if (::dup2(slave, fd) < 0) die(report, 2);
  if (slave > 2) ::close(slave);
  if (dir[0] != '\0' && ::chdir(dir) < 0) die(report, 3);
  ::execve(path, argv, envp);
  die(report, 4);
}

Error childFailure(int errnum, int step, const std::string& program, const std::string& dir) {
  switch (step) {
    case 3:
      return Error::pathError("chdir", dir, errnum);
    case 4:
      return Error::pathError("exec", program, errnum);
    default:
      return Error::fromErrno(sprintf("set up terminal: %s", std::strerror(errnum)), errnum);
  }
}

}  // namespace

Result<PseudoTerminal> PseudoTerminal::open(std::uint16_t rows, std::uint16_t cols) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) return fail(Error::fromErrno("openpty", errno));
  UniqueFd masterFd(master);
  UniqueFd slaveFd(slave);
  if (::fcntl(master, F_SETFD, FD_CLOEXEC) < 0 || ::fcntl(slave, F_SETFD, FD_CLOEXEC) < 0)
    return fail(Error::fromErrno("openpty: close-on-exec", errno));
  return PseudoTerminal(std::move(masterFd), std::move(slaveFd));
}

Result<pid_t> PseudoTerminal::spawn(const PtyCommand& command) {
  if (!slave_) return fail("spawn: the terminal already has a program");
  const auto path = resolveProgram(command.program);
  if (!path) return fail(path.error());

  std::vector<std::string> argvStrings;
  argvStrings.reserve(command.args.size() + 1);
  argvStrings.push_back(command.program);
  argvStrings.insert(argvStrings.end(), command.args.begin(), command.args.end());
  std::vector<std::string> envStrings = command.environment;
  const bool hasTerm = std::ranges::any_of(envStrings, [](const std::string& e) { return e.starts_with("TERM="); });
  if (!hasTerm) envStrings.emplace_back("TERM=xterm-256color");
  const auto argv = pointers(argvStrings);
  const auto envp = pointers(envStrings);

  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC) < 0) return fail(Error::fromErrno("spawn: pipe", errno));
  UniqueFd reportRead(reportPipe[0]);
  UniqueFd reportWrite(reportPipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return fail(Error::fromErrno("fork", errno));
  if (pid == 0) runChild(slave_.get(), reportWrite.get(), command.workingDir.c_str(), path->c_str(), argv.data(),
                         envp.data());

  reportWrite.reset();
  int payload[2] = {0, 0};
  ssize_t n;
  do n = ::read(reportRead.get(), payload, sizeof payload);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(childFailure(payload[0], payload[1], command.program, command.workingDir));
  }
  // The program holds the only program side now; its end shows on the master.
  slave_.reset();
  return pid;
}

Result<UniqueFd> PseudoTerminal::duplicateMaster() const {
  UniqueFd copy(::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return fail(Error::fromErrno("dup", errno));
  return copy;
}

Status PseudoTerminal::resize(std::uint16_t rows, std::uint16_t cols) const {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) < 0) return fail(Error::fromErrno("resize terminal", errno));
  return {};
}

Result<TerminalModes> PseudoTerminal::modes() const {
  TerminalModes modes{};
  if (::tcgetattr(master_.get(), &modes) != 0) return fail(Error::fromErrno("terminal modes", errno));
  return modes;
}

}  // namespace orvane::platform

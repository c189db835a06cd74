#include "platform/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <charconv>
#include <iterator>
#include <map>
#include <sstream>

#include "common/gofmt.h"
#include "platform/unique_fd.h"

namespace orvane::platform {
namespace {

std::string procPath(pid_t pid, const char* file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// Plain system calls: a process can vanish in the middle of the read, which
// must be an error value, never an exception.
Result<std::string> readProcFile(pid_t pid, const char* file) {
  const std::string path = procPath(pid, file);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::pathError("open", path, errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::pathError("read", path, errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<pid_t> parsePid(std::string_view text) {
  pid_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

Result<ProcessStat> readProcessStat(pid_t pid) {
  if (pid <= 0) return fail(sprintf("process %d not found", pid));
  auto text = readProcFile(pid, "stat");
  if (!text) return fail(text.error());
  // "pid (comm) state ppid pgrp session ..."; comm may itself hold ") ".
  const auto close = text->rfind(')');
  if (close == std::string::npos) return fail(sprintf("malformed %s", procPath(pid, "stat")));
  std::istringstream rest(text->substr(close + 1));
  ProcessStat stat;
  stat.pid = pid;
  if (!(rest >> stat.state >> stat.parent >> stat.processGroup >> stat.session))
    return fail(sprintf("malformed %s", procPath(pid, "stat")));
  return stat;
}

std::vector<ProcessStat> listProcesses() {
  std::vector<ProcessStat> list;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return list;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = parsePid(entry->d_name);
    if (!pid) continue;
    if (auto stat = readProcessStat(*pid)) list.push_back(*stat);
  }
  ::closedir(dir);
  return list;
}

pid_t currentProcessId() { return ::getpid(); }

bool isProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const auto stat = readProcessStat(pid);
  if (!stat) return !stat.error().isNotExist();
  return stat->state != 'Z' && stat->state != 'X';
}

Result<std::vector<std::string>> readProcessArgv(pid_t pid) {
  auto text = readProcFile(pid, "cmdline");
  if (!text) return fail(text.error());
  std::vector<std::string> argv;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    argv.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return argv;
}

Result<std::string> readProcessExecutable(pid_t pid) {
  const std::string path = procPath(pid, "exe");
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return fail(Error::pathError("readlink", path, errno));
  target.resize(static_cast<std::size_t>(n));
  return target;
}

Result<uid_t> processUid(pid_t pid) {
  auto text = readProcFile(pid, "status");
  if (!text) return fail(text.error());
  const auto at = text->find("\nUid:");
  if (at == std::string::npos) return fail(sprintf("no Uid in %s", procPath(pid, "status")));
  std::istringstream line(text->substr(at + 5));
  uid_t uid = 0;
  if (!(line >> uid)) return fail(sprintf("malformed Uid in %s", procPath(pid, "status")));
  return uid;
}

Result<pid_t> parentPid(pid_t pid) {
  auto stat = readProcessStat(pid);
  if (!stat) return fail(stat.error());
  return stat->parent;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> found;
  if (root < 2) return found;
  std::multimap<pid_t, pid_t> children;
  for (const auto& p : listProcesses())
    if (p.pid > 1) children.emplace(p.parent, p.pid);
  // Breadth first: children before their children.
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    std::vector<pid_t> next;
    for (const pid_t parent : frontier) {
      const auto [begin, end] = children.equal_range(parent);
      for (auto it = begin; it != end; ++it) {
        if (it->second == root || std::find(found.begin(), found.end(), it->second) != found.end()) continue;
        found.push_back(it->second);
        next.push_back(it->second);
      }
    }
    frontier = std::move(next);
  }
  return found;
}

Result<UniqueFd> openPidfd(pid_t pid) {
  if (pid <= 0) return fail(sprintf("process %d not found", pid));
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
  if (fd < 0) {
    const int err = errno;
    if (err == ESRCH) return fail(Error::fromErrno(sprintf("process %d not found", pid), err));
    return fail(Error::fromErrno(sprintf("open process %d: %s", pid, std::strerror(err)), err));
  }
  return UniqueFd(fd);
}

Status signalPidfd(int pidfd, int sig) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) != 0) {
    const int err = errno;
    if (err == ESRCH) return fail(Error::fromErrno("process already finished", err));
    return fail(Error::fromErrno(sprintf("signal process: %s", std::strerror(err)), err));
  }
  return {};
}

bool pidfdExited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool waitPidfdExit(int pidfd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::optional<OwnProcess> inspectOwnProcess(pid_t pid, int knownPidfd) {
  UniqueFd pidfd;
  if (knownPidfd >= 0) {
    pidfd.reset(::fcntl(knownPidfd, F_DUPFD_CLOEXEC, 0));
  } else if (auto opened = openPidfd(pid)) {
    pidfd = std::move(*opened);
  }
  if (!pidfd) return std::nullopt;
  auto argv = readProcessArgv(pid);
  const auto uid = processUid(pid);
  // Still running after the reads: they were of the process the pidfd holds.
  if (!argv || !uid || pidfdExited(pidfd.get()) || *uid != ::getuid()) return std::nullopt;
  return OwnProcess{std::move(pidfd), std::move(*argv)};
}

}  // namespace orvane::platform

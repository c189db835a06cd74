#include "platform/login_environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/context.h"
#include "common/gofmt.h"
#include "platform/child_run.h"
#include "platform/folders.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Printed before the environment, so that whatever the profile files print
// on standard output is told apart from it.
constexpr std::string_view kMarker = "\x1f" "orvane-login-environment" "\x1f";

std::string databaseShell() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_shell == nullptr)
    return {};
  return found->pw_shell;
}

// "NAME=value" entries separated by NUL characters.
LoginEnvironment parseEntries(std::string_view text) {
  LoginEnvironment environment;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    const std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = entry.find('=');
    if (equals == 0 || equals == std::string_view::npos) continue;
    environment.values.insert_or_assign(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
  }
  return environment;
}

// What a change of the login environment would change: the files a login
// shell of bash, dash, zsh or fish reads, with their times and sizes.
std::string fingerprint(const std::string& shell) {
  std::vector<fs::path> files = {"/etc/profile", "/etc/environment", "/etc/bash.bashrc", "/etc/zsh/zprofile",
                                 "/etc/zsh/zshenv", "/etc/profile.d"};
  std::error_code ec;
  for (fs::directory_iterator it("/etc/profile.d", ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  const fs::path home = homeDir();
  for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zprofile", ".zshenv", ".zlogin",
                           ".pam_environment", ".config/fish/config.fish"})
    files.push_back(home / name);

  std::string key = shell + '\0' + home.string() + '\0';
  for (const fs::path& file : files) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      key += "-\n";
      continue;
    }
    key += std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_ino) + "\n";
  }
  return key;
}

struct Cache {
  std::mutex mu;
  std::optional<std::string> key;
  Result<LoginEnvironment> kept = fail("login environment not read");
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

std::optional<std::string> LoginEnvironment::value(std::string_view name) const {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// A service account's "shell" that refuses every login.
static bool refusesLogin(std::string_view shell) { return shell.ends_with("/nologin") || shell.ends_with("/false"); }

std::string loginShell() {
  if (std::string shell = databaseShell(); !shell.empty() && !refusesLogin(shell)) return shell;
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') return shell;
  return "/bin/sh";
}

Result<LoginEnvironment> readLoginEnvironment(const std::string& shell, std::chrono::milliseconds limit) {
  SpawnOptions spawn;
  spawn.program = shell;
  spawn.args = {shell, "-l", "-c", "printf '%s' '" + std::string(kMarker) + "'; exec env -0"};
  spawn.newProcessGroup = true;
  std::string out;
  ChildIo io;
  io.onStdout = [&out](std::string_view bytes) { out += bytes; };
  const Context deadline = Context::withTimeout(Context::background(), limit);
  // A profile may start a program that keeps the output open (an agent of
  // some kind); its environment is complete once the shell has ended.
  auto run = ChildRun::start(std::move(spawn), std::move(io),
                             RunRules{.context = deadline, .onCancel = {}, .waitDelay = std::chrono::milliseconds(300)});
  if (!run) return fail(errorf("start login shell %s: %w", shell, run.error()));
  const Status ended = run->wait();
  const bool exitedWell = run->exitState() && run->exitState()->success();
  if (!exitedWell && deadline.err())
    return fail(sprintf("login shell %s did not finish within %dms", shell, static_cast<int>(limit.count())));
  if (!ended && !exitedWell) return fail(errorf("login shell %s failed: %w", shell, ended.error()));
  const std::size_t marker = out.rfind(kMarker);
  if (marker == std::string::npos) return fail(sprintf("login shell %s printed no environment", shell));
  return parseEntries(std::string_view(out).substr(marker + kMarker.size()));
}

Result<LoginEnvironment> cachedLoginEnvironment() {
  Cache& kept = cache();
  const std::string shell = loginShell();
  const std::lock_guard lock(kept.mu);
  std::string key = fingerprint(shell);
  if (kept.key != key) {
    kept.kept = readLoginEnvironment(shell);
    kept.key = std::move(key);
  }
  return kept.kept;
}

void invalidateLoginEnvironment() {
  Cache& kept = cache();
  const std::lock_guard lock(kept.mu);
  kept.key.reset();
}

}  // namespace orvane::platform

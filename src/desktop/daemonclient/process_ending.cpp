#include "desktop/daemonclient/process_ending.h"

#include <memory>
#include <system_error>

#include "common/gofmt.h"
#include "desktop/lifecycle/exit_flags.h"
#include "platform/fd_io.h"
#include "platform/process_tree.h"
#include "platform/thread.h"

namespace orvane::desktop {

Status endProcessTree(const platform::ChildProcess& child) {
  if (desktopIsExiting()) {
    (void)child.killNow();
    return {};
  }
  const auto killed = platform::killProcessTree(child.pid(), child.pidfd());
  if (killed) return {};
  // The child at least must end; a child that had ended makes this fail
  // harmlessly.
  (void)child.killNow();
  return fail("终止进程树失败：" + killed.error().message());
}

Status terminateProcessTree(platform::ChildProcess& child) {
  auto ended = endProcessTree(child);
  (void)child.wait();
  return ended;
}

void reapInBackground(platform::ChildProcess& child) {
  auto owned = std::make_shared<platform::ChildProcess>();
  *owned = std::move(child);
  try {
    platform::startThread("orvane-reaper", [owned] { (void)owned->wait(); }).detach();
  } catch (const std::system_error&) {
    child = std::move(*owned);
    throw;
  }
}

Status spawnReapedProcess(const platform::SpawnOptions& command, std::string_view label) {
  auto started = spawnWatchedProcess(command, label, std::chrono::milliseconds(0));
  if (!started) return fail(started.error());
  return {};
}

Result<std::optional<int>> spawnWatchedProcess(const platform::SpawnOptions& command, std::string_view label,
                                               std::chrono::milliseconds watch) {
  if (auto allowed = ensureLaunchAllowed(); !allowed) return fail(sprintf("%s：%s", label, allowed.error().message()));
  auto started = platform::spawnProcess(command);
  if (!started) return fail(sprintf("%s：%s", label, started.error().message()));
  if (watch.count() > 0) {
    const int pidfd = started->pidfd();
    const auto ended = platform::waitAnyReadable(std::span(&pidfd, 1), std::chrono::steady_clock::now() + watch);
    if (ended && *ended) {
      if (auto status = started->wait()) return std::optional<int>(*status);
    }
  }
  try {
    reapInBackground(*started);
  } catch (const std::system_error& error) {
    (void)terminateProcessTree(*started);
    return fail(sprintf("%s：无法回收子进程：%s", label, error.what()));
  }
  return std::optional<int>();
}

}  // namespace orvane::desktop

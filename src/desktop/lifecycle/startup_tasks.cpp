#include "desktop/lifecycle/startup_tasks.h"

#include <mutex>
#include <vector>

namespace orvane::desktop {
namespace {

struct StartupTasks {
  std::mutex mu;
  std::vector<std::function<void()>> pending;
};

StartupTasks& tasks() {
  static StartupTasks* const all = new StartupTasks();
  return *all;
}

}  // namespace

void addStartupTask(std::function<void()> task) {
  const std::lock_guard lock(tasks().mu);
  tasks().pending.push_back(std::move(task));
}

void runStartupTasks() {
  std::vector<std::function<void()>> due;
  {
    const std::lock_guard lock(tasks().mu);
    due.swap(tasks().pending);
  }
  for (const auto& task : due) task();
}

}  // namespace orvane::desktop

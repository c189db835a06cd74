#pragma once
// The desktop's managed state of its connection to the task daemon. Created
// empty at start-up; the daemon client keeps its start lock, daemon child
// and known-ready record here.

#include <atomic>

namespace orvane::desktop {

class TaskStore {
 public:
  // Set by the exit clean-up and never cleared: from then on no daemon is
  // ensured and the supervisor stops.
  void markClosing() { closing_.store(true); }
  bool closing() const { return closing_.load(); }

 private:
  std::atomic<bool> closing_{false};
};

}  // namespace orvane::desktop

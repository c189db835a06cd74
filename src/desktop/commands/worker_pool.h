#pragma once
// Threads for command bodies. A pool grows a thread whenever a task finds no
// idle one (up to its limit), so a body that waits long on a helper process
// never holds up another; idle threads end after a while. A pool of one
// thread runs its tasks in the order submitted.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orvane::desktop {

class WorkerPool {
 public:
  struct Options {
    // At most 15 bytes.
    std::string threadName;
    std::size_t maxThreads = 1;
    std::chrono::milliseconds idleTimeout{10'000};
  };

  explicit WorkerPool(Options options);
  // Runs what was submitted, then waits for the threads to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `task` must not throw.
  void submit(std::move_only_function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::desktop

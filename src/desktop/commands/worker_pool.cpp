#include "desktop/commands/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <system_error>

#include "platform/thread.h"

namespace orvane::desktop {

struct WorkerPool::State {
  explicit State(Options options) : options(std::move(options)) {}

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (stopping) break;
      ++idle;
      const bool woken = wake.wait_for(lock, options.idleTimeout, [&] { return !tasks.empty() || stopping; });
      --idle;
      if (!woken) break;
    }
    --threads;
    ended.notify_all();
  }

  const Options options;
  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<std::move_only_function<void()>> tasks;
  // Threads waiting for a task; every queued task beyond them needs a new one.
  std::size_t idle = 0;
  std::size_t threads = 0;
  bool stopping = false;
};

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>(std::move(options))) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->wake.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void WorkerPool::submit(std::move_only_function<void()> task) {
  const std::lock_guard lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  if (state_->tasks.size() <= state_->idle) {
    state_->wake.notify_one();
    return;
  }
  if (state_->threads >= state_->options.maxThreads) return;  // a running thread takes it next
  try {
    platform::startThread(state_->options.threadName, [state = state_] { state->work(); }).detach();
    ++state_->threads;
  } catch (const std::system_error& e) {
    // The task waits for a thread that is running now, if any.
    std::cerr << "cannot start a " << state_->options.threadName << " thread: " << e.what() << "\n";
  }
}

}  // namespace orvane::desktop

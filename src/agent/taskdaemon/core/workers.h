#pragma once
// The daemon's background workers (task runs, session observers, the
// refresh loops): each on a thread of its own, counted so that closing the
// daemon waits for them.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::taskdaemon {

class Workers : public std::enable_shared_from_this<Workers> {
 public:
  static std::shared_ptr<Workers> create();

  // Runs `body` on a new thread named `name` (at most 15 bytes). What
  // escapes the body, or a thread that cannot start, is logged; nothing
  // unwinds out of a worker.
  void start(std::string name, std::function<void()> body);
  // Returns once every worker started so far has returned.
  void wait();

 private:
  Workers() = default;
  void done();

  std::mutex mu_;
  std::condition_variable zero_;
  std::size_t count_ = 0;
};

}  // namespace orvane::taskdaemon

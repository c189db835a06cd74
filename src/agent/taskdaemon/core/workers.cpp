#include "agent/taskdaemon/core/workers.h"

#include <exception>
#include <system_error>

#include "common/process_log.h"
#include "platform/thread.h"

namespace orvane::taskdaemon {

std::shared_ptr<Workers> Workers::create() { return std::shared_ptr<Workers>(new Workers()); }

void Workers::start(std::string name, std::function<void()> body) {
  {
    const std::lock_guard lock(mu_);
    ++count_;
  }
  try {
    platform::startThread(std::move(name), [self = shared_from_this(), body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        log::error("task daemon worker failed", {{"error", std::string(e.what())}});
      }
      self->done();
    }).detach();
  } catch (const std::system_error& e) {
    done();
    log::error("task daemon worker failed", {{"error", std::string(e.what())}});
  }
}

void Workers::done() {
  const std::lock_guard lock(mu_);
  if (--count_ == 0) zero_.notify_all();
}

void Workers::wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace orvane::taskdaemon

#include "agent/net/event_loop.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/net/event_loop_asio.h"
#include "platform/thread.h"

namespace orvane::net {
namespace asio = boost::asio;
namespace {

// A timer that is moved only when it must fire earlier than it is set for:
// libcurl re-arms its timer many times per exchange, and each move of the
// loop's earliest timer is a system call. A zero delay runs from the loop's
// queue, without a timer at all.
class LoopTimer final : public Reactor::Timer {
 public:
  LoopTimer(asio::io_context& io, std::function<void()> fired)
      : io_(io), timer_(io), state_(std::make_shared<State>()) {
    state_->fired = std::move(fired);
  }
  ~LoopTimer() override {
    state_->alive = false;
    timer_.cancel();
  }
  void arm(std::chrono::milliseconds delay) override {
    if (delay.count() <= 0) {
      state_->due.reset();
      state_->now = true;
      // One call from the queue however often it is asked for meanwhile.
      if (state_->posted) return;
      state_->posted = true;
      asio::post(io_, [state = state_] {
        state->posted = false;
        if (!state->alive || !state->now) return;
        state->now = false;
        state->fired();
      });
      return;
    }
    state_->now = false;
    state_->due = Clock::now() + delay;
    if (!state_->set || *state_->due < state_->at) set(*state_->due);
  }
  void cancel() override {
    state_->now = false;
    state_->due.reset();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct State {
    std::function<void()> fired;
    bool alive = true;
    // A call without delay is asked for, and is in the loop's queue.
    bool now = false;
    bool posted = false;
    bool set = false;
    Clock::time_point at;
    std::optional<Clock::time_point> due;
  };

  void set(Clock::time_point at) {
    state_->set = true;
    state_->at = at;
    timer_.expires_at(at);
    timer_.async_wait([this, state = state_](const boost::system::error_code& ec) {
      if (ec || !state->alive) return;
      state->set = false;
      if (!state->due) return;
      if (Clock::now() < *state->due) return set(*state->due);
      state->due.reset();
      state->fired();
    });
  }

  asio::io_context& io_;
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

class LoopThread final : public Reactor {
 public:
  LoopThread() : io_(1), guard_(asio::make_work_guard(io_)) {}
  ~LoopThread() override { stop(); }

  void start(const std::string& name) {
    thread_ = platform::startThread(name, [this] {
      platform::blockTerminationSignals();
      io_.run();
    });
  }

  void stop() {
    if (!thread_.joinable()) return;
    // What lives on the thread goes first, on the thread, while the loop
    // still runs; then the loop ends.
    asio::post(io_, [this] {
      upstream_.reset();
      for (auto& [fd, watch] : watches_) release(*watch);
      watches_.clear();
      guard_.reset();
      io_.stop();
    });
    thread_.join();
  }

  void post(std::function<void()> work) override { asio::post(io_, std::move(work)); }

  void watch(int fd, bool read, bool write, ReadyFn ready) override {
    auto& slot = watches_[fd];
    if (!slot) {
      slot = std::make_shared<Watch>(io_);
      slot->fd = fd;
      slot->descriptor.assign(fd);
    }
    slot->read = read;
    slot->write = write;
    slot->ready = std::make_shared<const ReadyFn>(std::move(ready));
    arm(slot);
  }

  void leave(int fd) override {
    const auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    release(*it->second);
    watches_.erase(it);
  }

  std::unique_ptr<Timer> timer(std::function<void()> fired) override {
    return std::make_unique<LoopTimer>(io_, std::move(fired));
  }

  std::unique_ptr<Local>& upstreamLocal() override { return upstream_; }

  asio::io_context& io() { return io_; }

 private:
  struct Watch {
    explicit Watch(asio::io_context& io) : descriptor(io) {}
    asio::posix::stream_descriptor descriptor;
    int fd = -1;
    bool read = false;
    bool write = false;
    bool readPending = false;
    bool writePending = false;
    bool left = false;
    // Shared, so that a callback that watches its descriptor anew does not
    // replace the function that is running.
    std::shared_ptr<const ReadyFn> ready;
  };

  static void release(Watch& watch) {
    watch.left = true;
    boost::system::error_code ignored;
    watch.descriptor.cancel(ignored);
    // The descriptor is the caller's: never closed here.
    (void)watch.descriptor.release();
  }

  void arm(const std::shared_ptr<Watch>& watch) {
    using Wait = asio::posix::stream_descriptor::wait_type;
    if (watch->read && !watch->readPending) {
      watch->readPending = true;
      watch->descriptor.async_wait(Wait::wait_read, [this, watch](const boost::system::error_code& ec) {
        watch->readPending = false;
        if (watch->left || !watch->read) return;
        // An error on the descriptor reads as ready: the reader finds it.
        (void)ec;
        const auto ready = watch->ready;
        (*ready)(watch->fd, true, false);
        if (!watch->left) arm(watch);
      });
    }
    if (watch->write && !watch->writePending) {
      watch->writePending = true;
      watch->descriptor.async_wait(Wait::wait_write, [this, watch](const boost::system::error_code& ec) {
        watch->writePending = false;
        if (watch->left || !watch->write) return;
        (void)ec;
        const auto ready = watch->ready;
        (*ready)(watch->fd, false, true);
        if (!watch->left) arm(watch);
      });
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
  std::unordered_map<int, std::shared_ptr<Watch>> watches_;
  std::unique_ptr<Local> upstream_;
};

}  // namespace

struct EventLoop::Impl {
  std::vector<std::unique_ptr<LoopThread>> threads;
  std::atomic<std::size_t> next{0};
  std::mutex stopMu;
};

EventLoop::EventLoop(std::size_t threads, std::string threadName) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->threads.push_back(std::make_unique<LoopThread>());
    impl_->threads.back()->start(threadName);
  }
}

EventLoop::~EventLoop() { stop(); }

std::size_t EventLoop::size() const { return impl_->threads.size(); }
Reactor& EventLoop::reactor(std::size_t index) { return *impl_->threads.at(index); }
std::size_t EventLoop::nextIndex() { return impl_->next.fetch_add(1, std::memory_order_relaxed) % impl_->threads.size(); }

void EventLoop::stop() {
  std::lock_guard lock(impl_->stopMu);
  for (auto& thread : impl_->threads) thread->stop();
}

boost::asio::io_context& ioContextOf(EventLoop& loop, std::size_t index) {
  return static_cast<LoopThread&>(loop.reactor(index)).io();
}

}  // namespace orvane::net

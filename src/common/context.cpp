#include "common/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_fd.h"
#include "platform/thread.h"

namespace orvane {
namespace detail {

using Clock = Context::Clock;
using TimerKey = std::pair<Clock::time_point, std::uint64_t>;

struct ContextState {
  // Set at creation, never changed.
  std::shared_ptr<ContextState> parent;  // keeps the chain to the ancestors alive
  std::uint64_t idInParent = 0;
  std::optional<Clock::time_point> deadline;
  bool root = false;

  std::atomic<bool> ended{false};
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::weak_ptr<ContextState>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::optional<platform::EventFd> wake;  // made on the first wakeFd()
  std::optional<TimerKey> timerKey;  // while registered with the timer

  ~ContextState();
};

namespace {

// Fires the deadlines of all contexts from one thread, started on first use.
class Timer {
 public:
  static Timer& instance() {
    // Never destroyed: the thread may outlive static destruction.
    static Timer* const timer = new Timer();
    return *timer;
  }

  TimerKey add(Clock::time_point when, std::weak_ptr<ContextState> state) {
    std::lock_guard lock(mu_);
    if (!started_) {
      platform::startThread("orvane-timer", [this] { run(); }).detach();
      started_ = true;
    }
    const TimerKey key{when, nextId_++};
    entries_.emplace(key, std::move(state));
    // A deadline after the thread's own wake-up is seen then. Contexts that
    // end early leave that wake-up in place, so a stream of short runs with
    // like timeouts wakes the thread about once per timeout, not per run (a
    // wake costs the caller about a tenth of a millisecond).
    if (when < sleepsUntil_) cv_.notify_one();
    return key;
  }

  void remove(const TimerKey& key) {
    std::weak_ptr<ContextState> dropped;  // released outside the lock
    std::lock_guard lock(mu_);
    if (const auto it = entries_.find(key); it != entries_.end()) {
      dropped = std::move(it->second);
      entries_.erase(it);
    }
  }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<ContextState>> entries_;
  std::uint64_t nextId_ = 1;
  bool started_ = false;
  // When the thread wakes by itself: the earliest deadline when it last
  // looked, max while it waits for a first one.
  Clock::time_point sleepsUntil_ = Clock::time_point::max();
};

void finish(const std::shared_ptr<ContextState>& state, const Error& reason);

void Timer::run() {
  // Termination signals belong to the thread that waits for them.
  platform::blockTerminationSignals();

  std::unique_lock lock(mu_);
  while (true) {
    if (entries_.empty()) {
      sleepsUntil_ = Clock::time_point::max();
      cv_.wait(lock);
      continue;
    }
    const Clock::time_point next = entries_.begin()->first.first;
    if (Clock::now() < next) {
      sleepsUntil_ = next;
      cv_.wait_until(lock, next);
      continue;
    }
    std::vector<std::weak_ptr<ContextState>> due;
    const auto now = Clock::now();
    while (!entries_.empty() && entries_.begin()->first.first <= now) {
      due.push_back(std::move(entries_.begin()->second));
      entries_.erase(entries_.begin());
    }
    lock.unlock();
    for (const auto& weak : due) {
      if (const auto state = weak.lock()) finish(state, errDeadlineExceeded());
    }
    due.clear();
    lock.lock();
  }
}

void removeChild(ContextState& parent, std::uint64_t id) {
  std::weak_ptr<ContextState> dropped;
  std::lock_guard lock(parent.mu);
  if (const auto it = parent.children.find(id); it != parent.children.end()) {
    dropped = std::move(it->second);
    parent.children.erase(it);
  }
}

void finish(const std::shared_ptr<ContextState>& state, const Error& reason) {
  std::map<std::uint64_t, std::weak_ptr<ContextState>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::optional<TimerKey> timerKey;
  {
    std::lock_guard lock(state->mu);
    if (state->err) return;
    state->err = reason;
    state->ended.store(true, std::memory_order_release);
    children.swap(state->children);
    callbacks.swap(state->callbacks);
    if (state->wake) state->wake->signal();
    timerKey = state->timerKey;
  }
  state->cv.notify_all();
  if (timerKey) Timer::instance().remove(*timerKey);
  if (state->parent) removeChild(*state->parent, state->idInParent);
  for (const auto& [id, weak] : children) {
    if (const auto child = weak.lock()) finish(child, reason);
  }
  for (auto& [id, callback] : callbacks) callback();
}

const std::shared_ptr<ContextState>& rootState() {
  static const std::shared_ptr<ContextState> root = [] {
    auto state = std::make_shared<ContextState>();
    state->root = true;
    return state;
  }();
  return root;
}

std::shared_ptr<ContextState> newChild(const std::shared_ptr<ContextState>& parent,
                                       std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<ContextState>();
  child->deadline = deadline;
  if (parent->root) return child;  // the root never ends: nothing to hear from it
  child->parent = parent;
  std::optional<Error> parentErr;
  {
    std::lock_guard lock(parent->mu);
    if (parent->err) {
      parentErr = parent->err;
    } else {
      child->idInParent = parent->nextId++;
      parent->children.emplace(child->idInParent, child);
    }
  }
  if (parentErr) finish(child, *parentErr);
  return child;
}

}  // namespace

ContextState::~ContextState() {
  if (timerKey) Timer::instance().remove(*timerKey);
  if (parent) removeChild(*parent, idInParent);
}

}  // namespace detail

using detail::ContextState;

Context Context::background() { return Context(detail::rootState()); }

Context::Context() : state_(detail::rootState()) {}

Context Context::withCancel(const Context& parent) { return Context(detail::newChild(parent.state_, parent.deadline())); }

Context Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  if (const auto inherited = parent.deadline(); inherited && *inherited <= deadline) return withCancel(parent);
  auto state = detail::newChild(parent.state_, deadline);
  if (state->ended.load(std::memory_order_acquire)) return Context(std::move(state));
  if (Clock::now() >= deadline) {
    detail::finish(state, errDeadlineExceeded());
    return Context(std::move(state));
  }
  const auto key = detail::Timer::instance().add(deadline, state);
  std::lock_guard lock(state->mu);
  state->timerKey = key;
  return Context(std::move(state));
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

void Context::cancel() const {
  if (state_->root) return;
  detail::finish(state_, errCanceled());
}

bool Context::done() const { return state_->ended.load(std::memory_order_acquire); }

std::optional<Error> Context::err() const {
  if (!done()) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::waitFor(Clock::duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [this] { return state_->err.has_value(); });
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [this] { return state_->err.has_value(); });
}

int Context::wakeFd() const {
  std::lock_guard lock(state_->mu);
  if (!state_->wake) state_->wake.emplace(state_->err.has_value());
  return state_->wake->fd();
}

Context::CallbackHandle Context::onDone(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      const std::uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(callback));
      return CallbackHandle(state_, id);
    }
  }
  callback();
  return {};
}

Context::CallbackHandle::~CallbackHandle() { release(); }

Context::CallbackHandle::CallbackHandle(CallbackHandle&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::CallbackHandle& Context::CallbackHandle::operator=(CallbackHandle&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Context::CallbackHandle::release() {
  const auto state = state_.lock();
  state_.reset();
  if (!state || id_ == 0) return;
  std::function<void()> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(state->mu);
    if (const auto it = state->callbacks.find(id_); it != state->callbacks.end()) {
      dropped = std::move(it->second);
      state->callbacks.erase(it);
    }
  }
  id_ = 0;
}

}  // namespace orvane

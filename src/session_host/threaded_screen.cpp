#include "session_host/threaded_screen.h"

#include "platform/thread.h"

namespace orvane::session_host {

ThreadedScreen::ThreadedScreen(std::unique_ptr<ScreenModel> model, std::size_t slots)
    : model_(std::move(model)), slots_(std::max<std::size_t>(slots, 1)) {
  thread_ = platform::startThread("screen-parser", [this] { run(); });
}

ThreadedScreen::~ThreadedScreen() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void ThreadedScreen::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    parserWaiting_ = true;
    work_.wait(lock, [this] { return count_ > 0 || stopping_; });
    parserWaiting_ = false;
    if (count_ == 0) return;
    const std::string& chunk = slots_[head_];
    Status parsed;
    if (!failure_) {
      // The slot stays counted while it is parsed, so no one touches it or
      // the model meanwhile.
      lock.unlock();
      parsed = model_->feed(chunk);
      lock.lock();
    }
    if (!parsed && !failure_) failure_ = parsed.error();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    if (waiters_ > 0) taken_.notify_all();
  }
}

void ThreadedScreen::drain(std::unique_lock<std::mutex>& lock) {
  if (count_ > 0 && parserWaiting_) work_.notify_one();
  ++waiters_;
  taken_.wait(lock, [this] { return count_ == 0; });
  --waiters_;
}

Status ThreadedScreen::feed(std::string_view bytes) {
  std::unique_lock lock(mutex_);
  if (failure_) return fail(*failure_);
  ++waiters_;
  taken_.wait(lock, [this] { return count_ < slots_.size(); });
  --waiters_;
  slots_[(head_ + count_) % slots_.size()].assign(bytes);
  ++count_;
  // The parser is woken once half the slots are taken, not for every
  // chunk: a wake-up costs both threads a system call, and nothing needs
  // the screen before someone asks for it (drain wakes it then).
  if (parserWaiting_ && count_ >= (slots_.size() + 1) / 2) work_.notify_one();
  return {};
}

template <typename Operation>
auto ThreadedScreen::drained(Operation&& operation) {
  std::unique_lock lock(mutex_);
  drain(lock);
  using Outcome = decltype(operation(*model_));
  if (failure_) return Outcome(fail(*failure_));
  Outcome outcome = operation(*model_);
  if (!outcome) failure_ = outcome.error();
  return outcome;
}

Status ThreadedScreen::setSize(std::uint16_t rows, std::uint16_t cols) {
  return drained([&](ScreenModel& model) { return model.setSize(rows, cols); });
}

Status ThreadedScreen::resetView() {
  return drained([](ScreenModel& model) { return model.resetView(); });
}

Status ThreadedScreen::appendRepaint(std::string& out) {
  return drained([&](ScreenModel& model) { return model.appendRepaint(out); });
}

Result<ScreenPosition> ThreadedScreen::cursor() {
  return drained([](ScreenModel& model) { return model.cursor(); });
}

}  // namespace orvane::session_host

#include "agent/taskdaemon/runtimes/runtime_output.h"

#include <re2/re2.h>

namespace orvane::taskdaemon {

bool RuntimeUrlQueue::offer(std::string url) {
  {
    const std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(url));
  }
  changed_.notify_all();
  return true;
}

void RuntimeUrlQueue::close() {
  {
    const std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

RuntimeUrlQueue::Wait RuntimeUrlQueue::pop(std::string& out, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_until(lock, until, [this] { return !items_.empty() || closed_; })) return Wait::timeout;
  if (items_.empty()) return Wait::closed;
  out = std::move(items_.front());
  items_.pop_front();
  return Wait::item;
}

Result<std::size_t> RuntimeUrlCapture::write(std::string_view bytes) {
  const std::lock_guard lock(mu_);
  auto written = log_(bytes);
  if (!written || *written == 0) return written;
  pending_.append(bytes.substr(0, *written));
  if (pending_.size() > kRuntimePendingOutputLimit) pending_.erase(0, pending_.size() - kRuntimePendingOutputLimit);
  for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
    const std::string line = pending_.substr(0, newline + 1);
    pending_.erase(0, newline + 1);
    re2::StringPiece groups[2];
    if (pattern_->Match(line, 0, line.size(), re2::RE2::UNANCHORED, groups, 2) && groups[1].data() != nullptr) {
      queue_->offer(std::string(groups[1]));
    }
  }
  return written;
}

}  // namespace orvane::taskdaemon

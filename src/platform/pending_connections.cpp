#include "platform/pending_connections.h"

#include <algorithm>

#include "platform/fd_io.h"

namespace orvane::platform {

std::uint64_t PendingConnections::admit(int fd) {
  const std::lock_guard lock(mu_);
  while (!open_.empty() && open_.size() >= cap_) {
    shutdownBoth(open_.front().second);
    open_.pop_front();
  }
  open_.emplace_back(++next_, fd);
  return next_;
}

bool PendingConnections::leave(std::uint64_t id) {
  const std::lock_guard lock(mu_);
  const auto found = std::find_if(open_.begin(), open_.end(), [id](const auto& entry) { return entry.first == id; });
  if (found == open_.end()) return false;
  open_.erase(found);
  return true;
}

}  // namespace orvane::platform

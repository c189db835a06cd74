#include "desktop/daemonclient/failure_folding.h"

#include <algorithm>

namespace orvane::desktop {

FailureFolding::FailureFolding(std::uint64_t windowMillis, std::size_t maxKinds)
    : windowMillis_(windowMillis), maxKinds_(std::max<std::size_t>(maxKinds, 1)) {}

std::optional<std::uint64_t> FailureFolding::admit(const std::string& key, std::uint64_t nowMillis) {
  const std::lock_guard lock(mu_);
  if (const auto found = windows_.find(key); found != windows_.end()) {
    Window& window = found->second;
    // A clock set back starts a new window rather than folding for long.
    if (nowMillis >= window.start && nowMillis - window.start < windowMillis_) {
      ++window.folded;
      return std::nullopt;
    }
    const std::uint64_t folded = window.folded;
    window = Window{nowMillis, 0};
    return folded;
  }
  if (windows_.size() >= maxKinds_) {
    const auto oldest = std::min_element(windows_.begin(), windows_.end(), [](const auto& a, const auto& b) {
      return a.second.start < b.second.start;
    });
    windows_.erase(oldest);
  }
  windows_.emplace(key, Window{nowMillis, 0});
  return 0;
}

}  // namespace orvane::desktop

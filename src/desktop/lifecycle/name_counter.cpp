#include "desktop/lifecycle/name_counter.h"

#include <atomic>

namespace orvane::desktop {
namespace {

std::atomic<std::uint64_t> nameCounter{1};

}  // namespace

std::uint64_t nextNameCounter() { return nameCounter.fetch_add(1); }

}  // namespace orvane::desktop

#include "desktop/sessions/session_ids.h"

#include <chrono>

#include "common/gofmt.h"

namespace orvane::desktop {
namespace {

std::uint64_t unixMillisNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

std::string nameSuffix(std::uint64_t unixMillis, std::uint64_t counter) {
  return sprintf("%x%04x", unixMillis, counter & 0xffff);
}

std::string nextNameSuffix() { return nameSuffix(unixMillisNow(), nextNameCounter()); }

std::string newSessionId() { return "session-" + nextNameSuffix(); }

std::string newStreamId() { return "stream-" + nextNameSuffix(); }

}  // namespace orvane::desktop

#pragma once
// Identical failures in a row become one diagnostics record per window: a
// desktop whose daemon cannot start fails the same way many times a second,
// and each of those would otherwise be one more record in the log and in the
// upload queue.
//
//   FailureFolding folding;
//   if (const auto folded = folding.admit(key, nowMillis)) write(record, *folded);

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::desktop {

class FailureFolding {
 public:
  // `windowMillis`: how long after a record identical failures are only
  // counted; `maxKinds`: how many different failures are remembered (the
  // one remembered longest is forgotten first).
  explicit FailureFolding(std::uint64_t windowMillis = 60'000, std::size_t maxKinds = 64);

  // For a failure whose identity (every member but its trace id) is `key`,
  // seen at `nowMillis`: nothing when it is folded (counted, not written),
  // else the number of identical failures folded since the last record of
  // it, which the record written now carries.
  std::optional<std::uint64_t> admit(const std::string& key, std::uint64_t nowMillis);

 private:
  struct Window {
    std::uint64_t start = 0;
    std::uint64_t folded = 0;
  };
  const std::uint64_t windowMillis_;
  const std::size_t maxKinds_;
  std::mutex mu_;
  std::map<std::string, Window> windows_;
};

}  // namespace orvane::desktop

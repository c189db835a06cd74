#pragma once
// Taking over candidates of unchanged source files from an earlier discovery.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessionadapter/candidate.h"

namespace orvane::sessionadapter {

class SourceGroups {
 public:
  // Groups the earlier candidates by SourcePath; those without one are left
  // out.
  explicit SourceGroups(const std::vector<NativeSessionCandidate>& previous);

  // The first earlier candidate of `path` whose stored fingerprint is
  // non-empty and equal to `fingerprint`; null when none is.
  const NativeSessionCandidate* reusable(const std::string& path, std::string_view fingerprint) const;
  // Every earlier candidate of `path`, in order.
  const std::vector<const NativeSessionCandidate*>& of(const std::string& path) const;

 private:
  std::map<std::string, std::vector<const NativeSessionCandidate*>, std::less<>> groups_;
};

}  // namespace orvane::sessionadapter

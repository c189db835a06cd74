#include "agent/sessionadapter/reuse.h"

namespace orvane::sessionadapter {

SourceGroups::SourceGroups(const std::vector<NativeSessionCandidate>& previous) {
  for (const auto& candidate : previous) {
    if (!candidate.sourcePath.empty()) groups_[candidate.sourcePath].push_back(&candidate);
  }
}

const NativeSessionCandidate* SourceGroups::reusable(const std::string& path, std::string_view fingerprint) const {
  for (const auto* candidate : of(path)) {
    if (!candidate->sourceFingerprint.empty() && candidate->sourceFingerprint == fingerprint) return candidate;
  }
  return nullptr;
}

const std::vector<const NativeSessionCandidate*>& SourceGroups::of(const std::string& path) const {
  static const std::vector<const NativeSessionCandidate*> none;
  const auto found = groups_.find(path);
  return found == groups_.end() ? none : found->second;
}

}  // namespace orvane::sessionadapter

#pragma once
// One native session found in an agent's own files.

#include <string>

#include "common/json.h"
#include "common/time_format.h"

namespace orvane::sessionadapter {

struct NativeSessionCandidate {
  std::string id;
  std::string name;
  std::string workingDirectory;
  // A default-constructed time point stands for "unknown".
  timefmt::TimePoint modifiedAt{};
  std::string source;
  bool resumable = false;
  bool resumabilityKnown = false;
  // Where the candidate was read from and that file's fingerprint at the time;
  // never serialised.
  std::string sourcePath;
  std::string sourceFingerprint;

  bool operator==(const NativeSessionCandidate&) const = default;
};

// {"nativeSessionId","name"?,"workingDirectory"?,"modifiedAt","source"?,
//  "resumable","resumabilityKnown"?}
json::Value toJson(const NativeSessionCandidate& candidate);

}  // namespace orvane::sessionadapter

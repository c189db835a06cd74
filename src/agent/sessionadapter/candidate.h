#pragma once
// One native session found in an agent's own files.

#include <string>

#include "common/json.h"
#include "common/time_format.h"

namespace orvane::sessionadapter {

struct NativeSessionCandidate {
  std::string ID;
  std::string Name;
  std::string WorkingDirectory;
  // A default-constructed time point stands for "unknown".
  timefmt::TimePoint ModifiedAt{};
  std::string Source;
  bool Resumable = false;
  bool ResumabilityKnown = false;
  // Where the candidate was read from and that file's fingerprint at the time;
  // never serialised.
  std::string SourcePath;
  std::string SourceFingerprint;

  bool operator==(const NativeSessionCandidate&) const = default;
};

// {"nativeSessionId","name"?,"workingDirectory"?,"modifiedAt","source"?,
//  "resumable","resumabilityKnown"?}
json::Value toJson(const NativeSessionCandidate& candidate);

}  // namespace orvane::sessionadapter

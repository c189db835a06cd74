#include "agent/sessionadapter/candidate.h"

#include "common/json_fields.h"

namespace orvane::sessionadapter {
namespace {

using json::field;
using json::omitEmpty;

// The source path and fingerprint stay out of the record.
constexpr auto kCandidateRecord = json::record<NativeSessionCandidate>(
    "sessionadapter.NativeSessionCandidate",
    field("nativeSessionId", &NativeSessionCandidate::ID),
    field("name", &NativeSessionCandidate::Name, omitEmpty),
    field("workingDirectory", &NativeSessionCandidate::WorkingDirectory, omitEmpty),
    field("modifiedAt", &NativeSessionCandidate::ModifiedAt),
    field("source", &NativeSessionCandidate::Source, omitEmpty),
    field("resumable", &NativeSessionCandidate::Resumable),
    field("resumabilityKnown", &NativeSessionCandidate::ResumabilityKnown, omitEmpty));

}  // namespace

json::Value toJson(const NativeSessionCandidate& candidate) { return json::write(kCandidateRecord, candidate); }

}  // namespace orvane::sessionadapter

#include "agent/sessionadapter/candidate.h"

#include "common/json_fields.h"

namespace orvane::sessionadapter {
namespace {

using json::field;
using json::omitEmpty;

// The source path and fingerprint stay out of the record.
constexpr auto kCandidateRecord = json::record<NativeSessionCandidate>(
    "sessionadapter.NativeSessionCandidate",
    field("nativeSessionId", &NativeSessionCandidate::id),
    field("name", &NativeSessionCandidate::name, omitEmpty),
    field("workingDirectory", &NativeSessionCandidate::workingDirectory, omitEmpty),
    field("modifiedAt", &NativeSessionCandidate::modifiedAt),
    field("source", &NativeSessionCandidate::source, omitEmpty),
    field("resumable", &NativeSessionCandidate::resumable),
    field("resumabilityKnown", &NativeSessionCandidate::resumabilityKnown, omitEmpty));

}  // namespace

json::Value toJson(const NativeSessionCandidate& candidate) { return json::write(kCandidateRecord, candidate); }

}  // namespace orvane::sessionadapter

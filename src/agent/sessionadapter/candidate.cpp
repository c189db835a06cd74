#include "agent/sessionadapter/candidate.h"

namespace orvane::sessionadapter {

json::Value toJson(const NativeSessionCandidate& candidate) {
  json::Value out = json::Value::object();
  out["nativeSessionId"] = candidate.ID;
  json::putIfNotEmpty(out, "name", candidate.Name);
  json::putIfNotEmpty(out, "workingDirectory", candidate.WorkingDirectory);
  out["modifiedAt"] = timefmt::formatRFC3339NanoUTC(candidate.ModifiedAt);
  json::putIfNotEmpty(out, "source", candidate.Source);
  out["resumable"] = candidate.Resumable;
  json::putIfNotEmpty(out, "resumabilityKnown", candidate.ResumabilityKnown);
  return out;
}

}  // namespace orvane::sessionadapter

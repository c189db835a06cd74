#include "agent/taskdaemon/ipc/job_request.h"

#include "common/json_fields.h"

namespace orvane::taskdaemon {
namespace {

using json::field;
using json::omitEmpty;

constexpr auto kJobRequestRecord = json::record<JobRequest>(
    "agentjob.Request",
    field("apiUrl", &JobRequest::apiUrl),
    field("agentId", &JobRequest::agentId),
    field("operation", &JobRequest::operation),
    field("traceId", &JobRequest::traceId, omitEmpty),
    field("accessToken", &JobRequest::accessToken, omitEmpty),
    field("accountId", &JobRequest::accountId, omitEmpty),
    field("deviceId", &JobRequest::deviceId, omitEmpty),
    field("removeUserData", &JobRequest::removeUserData, omitEmpty));

}  // namespace

json::Value toJson(const JobRequest& job) { return json::write(kJobRequestRecord, job); }

Result<JobRequest> decodeJobRequest(const json::Value& value) { return json::read(kJobRequestRecord, value); }

const Error& errRestartRequired() {
  static const Error error("Windows restart required to continue Agent installation");
  return error;
}

}  // namespace orvane::taskdaemon

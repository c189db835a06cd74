#include "agent/agentjob/job_request.h"

#include "common/json_fields.h"

namespace orvane::agentjob {
namespace {

using json::field;
using json::omitEmpty;

constexpr auto kRequestRecord = json::record<Request>(
    "agentjob.Request",
    field("apiUrl", &Request::apiUrl),
    field("agentId", &Request::agentId),
    field("operation", &Request::operation),
    field("traceId", &Request::traceId, omitEmpty),
    field("accessToken", &Request::accessToken, omitEmpty),
    field("accountId", &Request::accountId, omitEmpty),
    field("deviceId", &Request::deviceId, omitEmpty),
    field("removeUserData", &Request::removeUserData, omitEmpty));

constexpr auto kResultRecord = json::record<JobResult>(
    "agentjob.Result",
    field("agentId", &JobResult::agentId),
    field("operation", &JobResult::operation),
    field("status", &JobResult::status),
    field("message", &JobResult::message),
    field("requiresReboot", &JobResult::requiresReboot, omitEmpty));

}  // namespace

json::Value toJson(const Request& job) { return json::write(kRequestRecord, job); }

Result<Request> decodeJobRequest(const json::Value& value) { return json::read(kRequestRecord, value); }

json::Value toJson(const JobResult& result) { return json::write(kResultRecord, result); }

const Error& errRestartRequired() {
  static const Error error("System restart required to continue Agent installation");
  return error;
}

}  // namespace orvane::agentjob

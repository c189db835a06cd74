#include "agent/taskdaemon/ipc/job_request.h"

#include "common/json_fields.h"

namespace orvane::taskdaemon {
json::Value toJson(const JobRequest& job) {
  json::Value v = json::Value::object();
  v["apiUrl"] = job.apiUrl;
  v["agentId"] = job.agentId;
  v["operation"] = job.operation;
  json::putIfNotEmpty(v, "traceId", job.traceId);
  json::putIfNotEmpty(v, "accessToken", job.accessToken);
  json::putIfNotEmpty(v, "accountId", job.accountId);
  json::putIfNotEmpty(v, "deviceId", job.deviceId);
  json::putIfNotEmpty(v, "removeUserData", job.removeUserData);
  return v;
}

Result<JobRequest> decodeJobRequest(const json::Value& value) {
  JobRequest job;
  if (value.is_null()) return job;
  if (!value.is_object()) return fail(json::typeError(value, "agentjob.Request"));
  json::Fields f{value, {}};
  f.text("apiUrl", job.apiUrl);
  f.text("agentId", job.agentId);
  f.text("operation", job.operation);
  f.text("traceId", job.traceId);
  f.text("accessToken", job.accessToken);
  f.text("accountId", job.accountId);
  f.text("deviceId", job.deviceId);
  f.flag("removeUserData", job.removeUserData);
  if (f.error) return fail(*f.error);
  return job;
}

const Error& errRestartRequired() {
  static const Error error("Windows restart required to continue Agent installation");
  return error;
}

}  // namespace orvane::taskdaemon

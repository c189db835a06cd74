#include "agent/agentjob/job_request.h"

#include "common/json_fields.h"

namespace orvane::agentjob {

json::Value toJson(const Request& job) {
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

Result<Request> decodeJobRequest(const json::Value& value) {
  Request job;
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

json::Value toJson(const JobResult& result) {
  json::Value v = json::Value::object();
  v["agentId"] = result.agentId;
  v["operation"] = result.operation;
  v["status"] = result.status;
  v["message"] = result.message;
  json::putIfNotEmpty(v, "requiresReboot", result.requiresReboot);
  return v;
}

const Error& errRestartRequired() {
  static const Error error("Windows restart required to continue Agent installation");
  return error;
}

}  // namespace orvane::agentjob

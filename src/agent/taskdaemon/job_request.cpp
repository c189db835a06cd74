#include "agent/taskdaemon/job_request.h"

namespace orvane::taskdaemon {
namespace {

Status readText(const json::Value& object, std::string_view key, std::string& out) {
  auto read = json::stringMember(object, key);
  if (!read) return fail(read.error());
  if (*read) out = std::move(**read);
  return {};
}

}  // namespace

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
  const Status steps[] = {
      readText(value, "apiUrl", job.apiUrl),       readText(value, "agentId", job.agentId),
      readText(value, "operation", job.operation), readText(value, "traceId", job.traceId),
      readText(value, "accessToken", job.accessToken), readText(value, "accountId", job.accountId),
      readText(value, "deviceId", job.deviceId),
  };
  for (const Status& step : steps) {
    if (!step) return fail(step.error());
  }
  auto remove = json::boolMember(value, "removeUserData");
  if (!remove) return fail(remove.error());
  job.removeUserData = remove->value_or(false);
  return job;
}

const Error& errRestartRequired() {
  static const Error error("Windows restart required to continue Agent installation");
  return error;
}

}  // namespace orvane::taskdaemon

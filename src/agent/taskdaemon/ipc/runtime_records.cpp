#include "agent/taskdaemon/ipc/runtime_records.h"

#include "common/json_fields.h"

namespace orvane::taskdaemon {
namespace {

using json::firstFailure;
using json::readInt;
using json::readText;
using json::readTextMap;
using json::readTexts;

}  // namespace

json::Value toJson(const RuntimeSpec& s) {
  json::Value v = json::Value::object();
  v["agentId"] = s.agentId;
  json::putIfNotEmpty(v, "workingDirectory", s.workingDirectory);
  v["program"] = s.program;
  json::Value args = json::Value::array();
  for (const auto& arg : s.args) args.push_back(arg);
  v["args"] = s.args.empty() ? json::Value() : args;
  if (!s.env.empty()) {
    json::Value env = json::Value::object();
    for (const auto& [name, value] : s.env) env[name] = value;
    v["env"] = env;
  }
  if (!s.removeEnv.empty()) {
    json::Value names = json::Value::array();
    for (const auto& name : s.removeEnv) names.push_back(name);
    v["removeEnv"] = names;
  }
  json::putIfNotEmpty(v, "runtimeCachePath", s.runtimeCachePath);
  json::putIfNotEmpty(v, "url", s.url);
  json::putIfNotEmpty(v, "healthUrl", s.healthUrl);
  json::putIfNotEmpty(v, "urlPattern", s.urlPattern);
  json::putIfNotEmpty(v, "waitSeconds", s.waitSeconds);
  json::putIfNotEmpty(v, "logPath", s.logPath);
  return v;
}

json::Value toJson(const Runtime& r) {
  json::Value v = json::Value::object();
  v["agentId"] = r.agentId;
  v["status"] = r.status;
  json::putIfNotEmpty(v, "pid", r.pid);
  json::putIfNotEmpty(v, "port", r.port);
  json::putIfNotEmpty(v, "instanceId", r.instanceId);
  json::putIfNotEmpty(v, "url", r.url);
  json::putIfNotEmpty(v, "healthUrl", r.healthUrl);
  json::putIfNotEmpty(v, "workingDirectory", r.workingDirectory);
  json::putIfNotEmpty(v, "startedAt", r.startedAt);
  json::putIfNotEmpty(v, "stoppedAt", r.stoppedAt);
  json::putIfNotEmpty(v, "logPath", r.logPath);
  return v;
}

Result<RuntimeSpec> decodeRuntimeSpec(const json::Value& v) {
  RuntimeSpec s;
  if (v.is_null()) return s;
  if (!v.is_object()) return fail(json::typeError(v, "taskdaemon.RuntimeSpec"));
  if (auto decoded = firstFailure({
          readText(v, "agentId", s.agentId),
          readText(v, "workingDirectory", s.workingDirectory),
          readText(v, "program", s.program),
          readTexts(v, "args", s.args),
          readTextMap(v, "env", s.env),
          readTexts(v, "removeEnv", s.removeEnv),
          readText(v, "runtimeCachePath", s.runtimeCachePath),
          readText(v, "url", s.url),
          readText(v, "healthUrl", s.healthUrl),
          readText(v, "urlPattern", s.urlPattern),
          readInt(v, "waitSeconds", s.waitSeconds),
          readText(v, "logPath", s.logPath),
      });
      !decoded) {
    return fail(decoded.error());
  }
  return s;
}

Result<Runtime> decodeRuntime(const json::Value& v) {
  Runtime r;
  if (v.is_null()) return r;
  if (!v.is_object()) return fail(json::typeError(v, "taskdaemon.Runtime"));
  if (auto decoded = firstFailure({
          readText(v, "agentId", r.agentId),
          readText(v, "status", r.status),
          readInt(v, "pid", r.pid),
          readInt(v, "port", r.port),
          readText(v, "instanceId", r.instanceId),
          readText(v, "url", r.url),
          readText(v, "healthUrl", r.healthUrl),
          readText(v, "workingDirectory", r.workingDirectory),
          readText(v, "startedAt", r.startedAt),
          readText(v, "stoppedAt", r.stoppedAt),
          readText(v, "logPath", r.logPath),
      });
      !decoded) {
    return fail(decoded.error());
  }
  return r;
}

Result<std::vector<Runtime>> decodeRuntimeList(const json::Value& v) {
  std::vector<Runtime> list;
  if (v.is_null()) return list;
  if (!v.is_array()) return fail(json::typeError(v, "[]taskdaemon.Runtime"));
  for (const json::Value& item : v) {
    auto runtime = decodeRuntime(item);
    if (!runtime) return fail(runtime.error());
    list.push_back(std::move(*runtime));
  }
  return list;
}

}  // namespace orvane::taskdaemon

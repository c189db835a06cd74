#include "agent/taskdaemon/ipc/session_record.h"

#include <filesystem>
#include <system_error>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

// An env member: exact keys in their order; null values read as "".
Status readEnvPairs(const json::Value& object, std::string_view key,
                    std::vector<std::pair<std::string, std::string>>& out) {
  const json::Value* m = json::member(object, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_object()) return fail(json::typeError(*m, "map[string]string"));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto it = m->begin(); it != m->end(); ++it) {
    auto text = json::stringItem(it.value());
    if (!text) return fail(text.error());
    pairs.emplace_back(it.key(), std::move(*text));
  }
  out = std::move(pairs);
  return {};
}

// A member of any JSON value but null, kept as it came.
void readRaw(const json::Value& object, std::string_view key, std::optional<json::Value>& out) {
  const json::Value* m = json::member(object, key);
  if (m != nullptr && !m->is_null()) out = *m;
}

json::Value textList(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

}  // namespace

json::Value toJson(const Session& s) {
  json::Value v = json::Value::object();
  v["sessionId"] = s.sessionId;
  v["agentId"] = s.agentId;
  json::putIfNotEmpty(v, "agentVersion", s.agentVersion);
  v["name"] = s.name;
  json::putIfNotEmpty(v, "nameCustomized", s.nameCustomized);
  v["workingDirectory"] = s.workingDirectory;
  json::putIfNotEmpty(v, "accountId", s.accountId);
  json::putIfNotEmpty(v, "deviceId", s.deviceId);
  json::putIfNotEmpty(v, "permissionProfile", s.permissionProfile);
  json::putIfNotEmpty(v, "resumeSupported", s.resumeSupported);
  json::putIfNotEmpty(v, "resumeMode", s.resumeMode);
  if (s.nativeSessionProfile) v["nativeSessionProfile"] = *s.nativeSessionProfile;
  v["status"] = s.status;
  json::putIfNotEmpty(v, "pid", s.pid);
  json::putIfNotEmpty(v, "candidateNativeSessionId", s.candidateNativeSessionId);
  json::putIfNotEmpty(v, "nativeSessionId", s.nativeSessionId);
  v["nativeSessionState"] = s.nativeSessionState;
  v["resumabilityState"] = s.resumabilityState;
  json::putIfNotEmpty(v, "nativeSessionObservationStartedAt", s.nativeSessionObservationStartedAt);
  if (!s.nativeSessionBaseline.empty()) v["nativeSessionBaseline"] = textList(s.nativeSessionBaseline);
  json::putIfNotEmpty(v, "endpoint", s.endpoint);
  json::putIfNotEmpty(v, "token", s.token);
  v["startedAt"] = s.startedAt;
  json::putIfNotEmpty(v, "lastOpenedAt", s.lastOpenedAt);
  json::putIfNotEmpty(v, "stoppedAt", s.stoppedAt);
  json::putIfNotEmpty(v, "logPath", s.logPath);
  json::putIfNotEmpty(v, "attached", s.attached);
  json::putIfNotEmpty(v, "attachmentKind", s.attachmentKind);
  return v;
}

Result<Session> decodeSession(const json::Value& value) {
  Session s;
  if (value.is_null()) return s;
  if (!value.is_object()) return fail(json::typeError(value, "taskdaemon.Session"));
  json::Fields r{value, {}};
  r.text("sessionId", s.sessionId);
  r.text("agentId", s.agentId);
  r.text("agentVersion", s.agentVersion);
  r.text("name", s.name);
  r.flag("nameCustomized", s.nameCustomized);
  r.text("workingDirectory", s.workingDirectory);
  r.text("accountId", s.accountId);
  r.text("deviceId", s.deviceId);
  r.text("permissionProfile", s.permissionProfile);
  r.flag("resumeSupported", s.resumeSupported);
  r.text("resumeMode", s.resumeMode);
  readRaw(value, "nativeSessionProfile", s.nativeSessionProfile);
  r.text("status", s.status);
  r.integer("pid", s.pid);
  r.text("candidateNativeSessionId", s.candidateNativeSessionId);
  r.text("nativeSessionId", s.nativeSessionId);
  r.text("nativeSessionState", s.nativeSessionState);
  r.text("resumabilityState", s.resumabilityState);
  r.text("nativeSessionObservationStartedAt", s.nativeSessionObservationStartedAt);
  r.texts("nativeSessionBaseline", s.nativeSessionBaseline);
  r.text("endpoint", s.endpoint);
  r.text("token", s.token);
  r.text("startedAt", s.startedAt);
  r.text("lastOpenedAt", s.lastOpenedAt);
  r.text("stoppedAt", s.stoppedAt);
  r.text("logPath", s.logPath);
  r.flag("attached", s.attached);
  r.text("attachmentKind", s.attachmentKind);
  if (r.error) return fail(*r.error);
  return s;
}

json::Value toJson(const SessionSpec& s) {
  json::Value v = json::Value::object();
  v["sessionId"] = s.sessionId;
  v["agentId"] = s.agentId;
  json::putIfNotEmpty(v, "agentVersion", s.agentVersion);
  v["name"] = s.name;
  json::putIfNotEmpty(v, "nameCustomized", s.nameCustomized);
  v["workingDirectory"] = s.workingDirectory;
  v["workerPath"] = s.workerPath;
  v["program"] = s.program;
  if (!s.args.empty()) v["args"] = textList(s.args);
  if (!s.env.empty()) {
    json::Value env = json::Value::object();
    for (const auto& [name, value] : s.env) env[name] = value;
    v["env"] = std::move(env);
  }
  if (!s.removeEnv.empty()) v["removeEnv"] = textList(s.removeEnv);
  json::putIfNotEmpty(v, "accountId", s.accountId);
  json::putIfNotEmpty(v, "deviceId", s.deviceId);
  json::putIfNotEmpty(v, "permissionProfile", s.permissionProfile);
  json::putIfNotEmpty(v, "resumeSupported", s.resumeSupported);
  json::putIfNotEmpty(v, "resumeMode", s.resumeMode);
  if (s.nativeSessionProfile) v["nativeSessionProfile"] = *s.nativeSessionProfile;
  json::putIfNotEmpty(v, "candidateNativeSessionId", s.candidateNativeSessionId);
  json::putIfNotEmpty(v, "nativeSessionId", s.nativeSessionId);
  json::putIfNotEmpty(v, "runtimeCachePath", s.runtimeCachePath);
  json::putIfNotEmpty(v, "logPath", s.logPath);
  return v;
}

Result<SessionSpec> decodeSessionSpec(const json::Value& value) {
  SessionSpec s;
  if (value.is_null()) return s;
  if (!value.is_object()) return fail(json::typeError(value, "taskdaemon.SessionSpec"));
  json::Fields r{value, {}};
  r.text("sessionId", s.sessionId);
  r.text("agentId", s.agentId);
  r.text("agentVersion", s.agentVersion);
  r.text("name", s.name);
  r.flag("nameCustomized", s.nameCustomized);
  r.text("workingDirectory", s.workingDirectory);
  r.text("workerPath", s.workerPath);
  r.text("program", s.program);
  r.texts("args", s.args);
  r.keep(readEnvPairs(value, "env", s.env));
  r.texts("removeEnv", s.removeEnv);
  r.text("accountId", s.accountId);
  r.text("deviceId", s.deviceId);
  r.text("permissionProfile", s.permissionProfile);
  r.flag("resumeSupported", s.resumeSupported);
  r.text("resumeMode", s.resumeMode);
  readRaw(value, "nativeSessionProfile", s.nativeSessionProfile);
  r.text("candidateNativeSessionId", s.candidateNativeSessionId);
  r.text("nativeSessionId", s.nativeSessionId);
  r.text("runtimeCachePath", s.runtimeCachePath);
  r.text("logPath", s.logPath);
  if (r.error) return fail(*r.error);
  return s;
}

json::Value toJson(const AttachInfo& info) {
  json::Value v = json::Value::object();
  v["endpoint"] = info.endpoint;
  v["token"] = info.token;
  return v;
}

std::string directoryKey(std::string_view workingDirectory) {
  const std::string_view trimmed = unicode::trimSpace(workingDirectory);
  if (trimmed.empty()) return {};
  fs::path path = fs::path(std::string(trimmed)).lexically_normal();
  std::error_code ec;
  if (fs::path absolute = fs::absolute(path, ec); !ec) path = absolute.lexically_normal();
  std::string text = path.string();
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return unicode::toLower(text);
}

}  // namespace orvane::taskdaemon

#include "agent/taskdaemon/ipc/session_record.h"

#include <filesystem>
#include <system_error>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

using json::field;
using json::omitEmpty;

constexpr auto kSessionRecord = json::record<Session>(
    "taskdaemon.Session",
    field("sessionId", &Session::sessionId),
    field("agentId", &Session::agentId),
    field("agentVersion", &Session::agentVersion, omitEmpty),
    field("name", &Session::name),
    field("nameCustomized", &Session::nameCustomized, omitEmpty),
    field("workingDirectory", &Session::workingDirectory),
    field("accountId", &Session::accountId, omitEmpty),
    field("deviceId", &Session::deviceId, omitEmpty),
    field("permissionProfile", &Session::permissionProfile, omitEmpty),
    field("resumeSupported", &Session::resumeSupported, omitEmpty),
    field("resumeMode", &Session::resumeMode, omitEmpty),
    field("nativeSessionProfile", &Session::nativeSessionProfile, omitEmpty),
    field("status", &Session::status),
    field("pid", &Session::pid, omitEmpty),
    field("candidateNativeSessionId", &Session::candidateNativeSessionId, omitEmpty),
    field("nativeSessionId", &Session::nativeSessionId, omitEmpty),
    field("nativeSessionState", &Session::nativeSessionState),
    field("resumabilityState", &Session::resumabilityState),
    field("nativeSessionObservationStartedAt", &Session::nativeSessionObservationStartedAt, omitEmpty),
    field("nativeSessionBaseline", &Session::nativeSessionBaseline, omitEmpty),
    field("endpoint", &Session::endpoint, omitEmpty),
    field("token", &Session::token, omitEmpty),
    field("startedAt", &Session::startedAt),
    field("lastOpenedAt", &Session::lastOpenedAt, omitEmpty),
    field("stoppedAt", &Session::stoppedAt, omitEmpty),
    field("logPath", &Session::logPath, omitEmpty),
    field("attached", &Session::attached, omitEmpty),
    field("attachmentKind", &Session::attachmentKind, omitEmpty));

constexpr auto kSessionSpecRecord = json::record<SessionSpec>(
    "taskdaemon.SessionSpec",
    field("sessionId", &SessionSpec::sessionId),
    field("agentId", &SessionSpec::agentId),
    field("agentVersion", &SessionSpec::agentVersion, omitEmpty),
    field("name", &SessionSpec::name),
    field("nameCustomized", &SessionSpec::nameCustomized, omitEmpty),
    field("workingDirectory", &SessionSpec::workingDirectory),
    field("workerPath", &SessionSpec::workerPath),
    field("program", &SessionSpec::program),
    field("args", &SessionSpec::args, omitEmpty),
    field("env", &SessionSpec::env, omitEmpty),
    field("removeEnv", &SessionSpec::removeEnv, omitEmpty),
    field("accountId", &SessionSpec::accountId, omitEmpty),
    field("deviceId", &SessionSpec::deviceId, omitEmpty),
    field("permissionProfile", &SessionSpec::permissionProfile, omitEmpty),
    field("resumeSupported", &SessionSpec::resumeSupported, omitEmpty),
    field("resumeMode", &SessionSpec::resumeMode, omitEmpty),
    field("nativeSessionProfile", &SessionSpec::nativeSessionProfile, omitEmpty),
    field("candidateNativeSessionId", &SessionSpec::candidateNativeSessionId, omitEmpty),
    field("nativeSessionId", &SessionSpec::nativeSessionId, omitEmpty),
    field("runtimeCachePath", &SessionSpec::runtimeCachePath, omitEmpty),
    field("logPath", &SessionSpec::logPath, omitEmpty));

constexpr auto kAttachInfoRecord = json::record<AttachInfo>(
    "taskdaemon.AttachInfo",
    field("endpoint", &AttachInfo::endpoint),
    field("token", &AttachInfo::token));

}  // namespace

json::Value toJson(const Session& session) { return json::write(kSessionRecord, session); }
Result<Session> decodeSession(const json::Value& value) { return json::read(kSessionRecord, value); }

json::Value toJson(const SessionSpec& spec) { return json::write(kSessionSpecRecord, spec); }
Result<SessionSpec> decodeSessionSpec(const json::Value& value) { return json::read(kSessionSpecRecord, value); }

json::Value toJson(const AttachInfo& info) { return json::write(kAttachInfoRecord, info); }

std::string directoryKey(std::string_view workingDirectory) {
  const std::string_view trimmed = unicode::trimSpace(workingDirectory);
  if (trimmed.empty()) return {};
  fs::path path = fs::path(std::string(trimmed)).lexically_normal();
  std::error_code ec;
  if (fs::path absolute = fs::absolute(path, ec); !ec) path = absolute.lexically_normal();
  std::string text = path.string();
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  // Folder names differing in letter case are different folders here.
  return text;
}

}  // namespace orvane::taskdaemon

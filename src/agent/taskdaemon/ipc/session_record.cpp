#include "agent/taskdaemon/ipc/session_record.h"

#include <system_error>

#include "agent/localstore/store.h"
#include "common/gofmt.h"
#include "common/ids.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

// Marks a sealed token, so that a token stored in the clear still reads.
constexpr std::string_view kSealedPrefix = "orvane-sealed:v1:";

// Binds a sealed token to its session: it cannot be moved to another row.
std::string tokenAdditionalData(std::string_view sessionId) { return "session.token:" + std::string(sessionId); }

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

bool sameRuntimePath(const fs::path& a, const fs::path& b) {
  return canonicalRuntimePath(a) == canonicalRuntimePath(b);
}

Result<std::string> randomSessionToken() { return ids::newToken(); }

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

Result<localstore::SessionRow> sessionRow(const localstore::Store& store, const Session& session) {
  Session stored = session;
  stored.attached = false;
  stored.attachmentKind.clear();
  if (!stored.token.empty()) {
    auto sealed = store.sealSecret(stored.token, tokenAdditionalData(stored.sessionId));
    if (!sealed) return fail(errorf("seal session token: %w", sealed.error()));
    stored.token = std::string(kSealedPrefix) + *sealed;
  }
  auto payload = json::marshalChecked(toJson(stored));
  if (!payload) return fail(payload.error());
  return localstore::SessionRow{session.sessionId,     session.agentId, session.status,
                                session.workingDirectory, session.pid,  session.nativeSessionId,
                                std::move(*payload)};
}

Result<Session> sessionFromPayload(const localstore::Store& store, std::string_view sessionId,
                                   std::string_view payload) {
  auto value = json::parse(payload);
  if (!value) return fail(errorf("decode persisted session %s: %w", sessionId, value.error()));
  auto session = decodeSession(*value);
  if (!session) return fail(errorf("decode persisted session %s: %w", sessionId, session.error()));
  if (std::string_view token = session->token; token.starts_with(kSealedPrefix)) {
    auto opened = store.openSecret(token.substr(kSealedPrefix.size()), tokenAdditionalData(session->sessionId));
    if (!opened) return fail(errorf("open session token %s: %w", sessionId, opened.error()));
    session->token = std::move(*opened);
  }
  return session;
}

}  // namespace orvane::taskdaemon

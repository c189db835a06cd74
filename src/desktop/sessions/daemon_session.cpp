#include "desktop/sessions/daemon_session.h"

#include <cstdint>
#include <string>

#include "common/unicode.h"

namespace orvane::desktop {
namespace {

const json::Value* memberOf(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const json::Value& object, const char* key) {
  const json::Value* value = memberOf(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> nonEmptyText(const json::Value& object, const char* key) {
  auto value = text(object, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool flag(const json::Value& object, const char* key) {
  const json::Value* value = memberOf(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A non-negative integer's low 32 bits; anything else (negative, fractional,
// text) is none.
std::optional<std::uint32_t> processId(const json::Value& object) {
  const json::Value* value = memberOf(object, "pid");
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string nativeState(const json::Value& object) {
  return knownNativeSessionState(text(object, "nativeSessionState")).value_or(defaultNativeSessionState());
}

std::string resumability(const json::Value& object) {
  return knownResumabilityState(text(object, "resumabilityState")).value_or(defaultResumabilityState());
}

}  // namespace

std::optional<SessionRecord> sessionRecordFromJson(const json::Value& session) {
  auto sessionId = text(session, "sessionId");
  auto agentId = text(session, "agentId");
  if (!sessionId || !agentId) return std::nullopt;
  SessionRecord record;
  record.sessionId = std::move(*sessionId);
  record.agentId = std::move(*agentId);
  record.status = text(session, "status").value_or("unknown");
  const auto name = text(session, "name");
  record.sessionName = name && !unicode::trimSpace(*name).empty() ? *name : record.agentId;
  record.workingDirectory = text(session, "workingDirectory").value_or("");
  record.nameCustomized = flag(session, "nameCustomized");
  record.accountId = text(session, "accountId");
  record.deviceId = text(session, "deviceId");
  record.permissionProfile = text(session, "permissionProfile").value_or("default");
  record.processId = processId(session);
  record.startedAt = text(session, "startedAt").value_or("");
  record.lastOpenedAt = nonEmptyText(session, "lastOpenedAt");
  record.stoppedAt = text(session, "stoppedAt");
  record.nativeSessionId = nonEmptyText(session, "nativeSessionId");
  record.nativeSessionState = nativeState(session);
  record.resumabilityState = resumability(session);
  record.resumeSupported = flag(session, "resumeSupported");
  record.resumeMode = nonEmptyText(session, "resumeMode");
  record.attached = flag(session, "attached");
  record.attachmentKind = nonEmptyText(session, "attachmentKind");
  return record;
}

void mergeDaemonSession(SessionRecord& record, const json::Value& session) {
  if (auto name = nonEmptyText(session, "name")) record.sessionName = std::move(*name);
  record.nameCustomized = flag(session, "nameCustomized");
  if (auto folder = text(session, "workingDirectory")) record.workingDirectory = std::move(*folder);
  if (auto status = text(session, "status")) record.status = std::move(*status);
  record.processId = processId(session);
  if (auto opened = nonEmptyText(session, "lastOpenedAt")) record.lastOpenedAt = std::move(*opened);
  record.attached = flag(session, "attached");
  record.attachmentKind = nonEmptyText(session, "attachmentKind");
  if (auto stopped = text(session, "stoppedAt")) record.stoppedAt = std::move(*stopped);
  record.logPath.reset();
  record.nativeSessionId = nonEmptyText(session, "nativeSessionId");
  record.nativeSessionState = nativeState(session);
  record.resumabilityState = resumability(session);
}

bool isLiveStatus(const std::string& status) {
  return status == "starting" || status == "reconnecting" || status == "running";
}

}  // namespace orvane::desktop

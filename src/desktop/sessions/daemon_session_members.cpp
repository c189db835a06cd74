#include "desktop/sessions/daemon_session_members.h"

namespace orvane::desktop {

const json::Value* exactMember(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> textMember(const json::Value& object, std::string_view key) {
  const json::Value* value = exactMember(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint32_t> processIdMember(const json::Value& session) {
  const json::Value* pid = exactMember(session, "pid");
  if (pid == nullptr) return std::nullopt;
  if (pid->is_number_unsigned()) return static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  if (pid->is_number_integer() && pid->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(pid->get<std::int64_t>());
  return std::nullopt;
}

void applyNativeIdentity(SessionRecord& record, const json::Value& daemonSession) {
  const auto native = textMember(daemonSession, "nativeSessionId");
  record.nativeSessionId = native && !native->empty() ? native : std::nullopt;
  record.nativeSessionState =
      knownNativeSessionState(textMember(daemonSession, "nativeSessionState")).value_or(defaultNativeSessionState());
  record.resumabilityState =
      knownResumabilityState(textMember(daemonSession, "resumabilityState")).value_or(defaultResumabilityState());
}

}  // namespace orvane::desktop

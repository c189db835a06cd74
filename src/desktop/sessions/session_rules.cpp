#include "desktop/sessions/session_rules.h"

#include "common/unicode.h"
#include "desktop/agents/display_name.h"
#include "desktop/sessions/daemon_session_members.h"

namespace orvane::desktop {
namespace {

constexpr std::size_t kSessionNameLimit = 120;
constexpr std::string_view kNativeIdPlaceholder = "${ORVANE_NATIVE_SESSION_ID}";

bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7f && rune <= 0x9f); }

const json::Value* at(const json::Value& value, std::string_view first, std::string_view second) {
  const json::Value* outer = exactMember(value, first);
  return outer == nullptr ? nullptr : exactMember(*outer, second);
}

}  // namespace

Result<std::string> validateSessionName(const std::optional<std::string>& name, std::string_view agentId) {
  const std::string_view trimmed = name ? unicode::trimSpace(*name) : std::string_view();
  const std::string candidate = trimmed.empty() ? agentDisplayName(agentId) + " 会话" : std::string(trimmed);
  for (std::size_t i = 0; i < candidate.size();) {
    const unicode::Rune rune = unicode::decode(std::string_view(candidate).substr(i));
    i += rune.size;
    if (isControl(rune.value)) return fail("会话名称包含无效字符");
  }
  if (unicode::runeCount(candidate) > kSessionNameLimit) return fail("会话名称不能超过 120 个字符");
  return candidate;
}

Result<std::string> settlePermissionProfile(const std::optional<std::string>& requested, const json::Value& config) {
  const std::string_view trimmed = requested ? unicode::trimSpace(*requested) : std::string_view();
  if (trimmed.empty() || trimmed == "default") return std::string("default");
  const json::Value* profiles = at(config, "runtime", "permissionProfiles");
  if (profiles == nullptr || !profiles->is_object() || !profiles->contains(std::string(trimmed)))
    return fail("该 Agent 不支持所选权限模式");
  return std::string(trimmed);
}

bool wantsNativeSessionId(std::string_view agentId, const json::Value& config) {
  if (agentId == "claude-code" || agentId == "gemini" || agentId == "grok") return true;
  const json::Value* strategy = at(config, "session", "nativeSessionIdStrategy");
  if (strategy == nullptr || !strategy->is_string() || strategy->get<std::string>() != "uuid-v4") return false;
  const json::Value* args = at(config, "runtime", "startArgs");
  if (args == nullptr || !args->is_array()) args = at(config, "session", "startArgs");
  if (args == nullptr || !args->is_array()) return false;
  for (const json::Value& arg : *args)
    if (arg.is_string() && arg.get<std::string>().find(kNativeIdPlaceholder) != std::string::npos) return true;
  return false;
}


}  // namespace orvane::desktop

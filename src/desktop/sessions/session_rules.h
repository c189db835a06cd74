#pragma once
// The small rules a session start applies to what the page and the agent's
// runtime profile give: the session name, the permission profile and whether the desktop picks the agent's native session id.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/agents/display_name.h"

namespace orvane::desktop {

// The trimmed name, else "<display name> 会话"; refused with "会话名称包含无效字符"
// for a control character (below U+0020, U+007F to U+009F) and with
// "会话名称不能超过 120 个字符" beyond 120 characters.
Result<std::string> validateSessionName(const std::optional<std::string>& name, std::string_view agentId);

// The trimmed profile, "default" when none is given; any other value must be
// a key of the object at /runtime/permissionProfiles of the profile's config
// ("该 Agent 不支持所选权限模式").
Result<std::string> settlePermissionProfile(const std::optional<std::string>& requested, const json::Value& config);

// Whether the desktop makes a native session id for a fresh start: always
// for claude-code, gemini and grok; otherwise only when the config's
// session.nativeSessionIdStrategy is "uuid-v4" and the agent's start
// arguments (runtime.startArgs, else session.startArgs) name
// "${ORVANE_NATIVE_SESSION_ID}".
bool wantsNativeSessionId(std::string_view agentId, const json::Value& config);

}  // namespace orvane::desktop

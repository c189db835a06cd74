#pragma once
// One poll of a running session's output straight from its session host
// (the daemon names the host's loopback address once; it is cached per
// session), and the terminal size passed on through the daemon.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::chrono::milliseconds kAttachConnectLimit{500};
inline constexpr std::chrono::milliseconds kAttachReadLimit{700};
// A reply larger than this is no poll reply.
inline constexpr std::size_t kAttachReplyLimit = 64 * 1024 * 1024;
inline constexpr std::uint16_t kMinimumCols = 20;
inline constexpr std::uint16_t kMinimumRows = 5;

inline constexpr std::string_view kSessionNotRunning = "会话未运行，无法连接";
inline constexpr std::string_view kSessionAddressInvalid = "会话地址无效";
inline constexpr std::string_view kSessionConnectFailed = "会话连接失败";
inline constexpr std::string_view kHostUnreachable = "暂时无法连接会话";
inline constexpr std::string_view kSessionReplyInvalid = "会话返回数据无效";

// The host's reply to "POLL <cursor>" with "sessionId" and "status" added;
// a host that reports the program ended turns the record "exited". A cached
// address that refuses the connection is dropped and the daemon asked once
// more. Only a loopback address is ever connected to (and sent the token).
Result<json::Value> pollSessionOutput(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                                      std::optional<std::uint64_t> cursor);

// Sends the size, at least 20 columns by 5 rows, to the daemon.
Status resizeSession(TaskStore& tasks, const std::string& sessionId, std::uint16_t cols, std::uint16_t rows);

}  // namespace orvane::desktop

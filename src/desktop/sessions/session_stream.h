#pragma once
// The window's terminal view: one `terminal-attach --attachment-kind app`
// child of the agent program per open view (the stream helper), its output
// relayed to the page read by read, the page's keys written to its input.
//
//   auto streamId = startSessionStream(sessions, tasks, "session-1", events);
//   writeSessionInput(sessions, tasks, "session-1", "aGVsbG8K");
//   closeSessionStream(sessions, tasks, *streamId);
//
// Per stream a pump thread relays each read of up to 16 KiB at once as
// {"type":"data","data":<base64>} and, once the helper has ended, sends
// exactly one {"type":"closed"} (exit code 0) or {"type":"error","message"}
// and removes what the stream left in the store. A newer stream of the same
// session takes its input over; the older input stays open but unused until
// the daemon ends the older helper's stream, which then reports the takeover.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

class TaskStore;

inline constexpr std::size_t kStreamReadSize = 16384;
// The helper's standard error kept for the closing message.
inline constexpr std::size_t kStreamErrorLimit = 16384;
inline constexpr std::chrono::milliseconds kStreamExitPoll{20};
inline constexpr std::chrono::milliseconds kStreamCloseGrace{350};
// A helper that stops reading its input fails a write within this time, so
// that the command thread is never held longer.
inline constexpr std::chrono::milliseconds kStreamInputWriteLimit{3000};

inline constexpr std::string_view kStreamTakenOver = "会话已在其他窗口打开";
inline constexpr std::string_view kStreamUnavailable = "暂时无法连接会话";
inline constexpr std::string_view kStreamDisconnected = "会话连接已断开";
inline constexpr std::string_view kStreamInputInvalid = "会话输入格式无效";
inline constexpr std::string_view kStreamInputUnavailable = "会话输入不可用";
inline constexpr std::string_view kStreamInputBroken = "会话输入已断开";
inline constexpr std::string_view kStreamOutputUnavailable = "会话输出不可用";

// Where a stream's events go (the page's channel); a failed send ends the
// stream.
using StreamEvents = std::function<Status(const json::Value& event)>;

// The closing message for a helper that ended with a failure: the takeover
// text when its standard error names it, "暂时无法连接会话" when that is
// empty, "会话连接已断开" otherwise.
std::string streamFailureMessage(std::string_view standardError);

// Strict standard base64: "=" padding present and correct, unused bits zero.
Result<std::string> decodeStrictBase64(std::string_view text);

// Starts the helper and its threads; the new stream id.
Result<std::string> startSessionStream(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                                       StreamEvents events);

// Writes the decoded bytes to the input of the session's newest stream.
Status writeSessionInput(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                         std::string_view data);

// Forgets the stream and closes its input; a helper still running after
// kStreamCloseGrace is killed. An unknown id succeeds.
Status closeSessionStream(SessionStore& sessions, TaskStore& tasks, const std::string& streamId);

}  // namespace orvane::desktop

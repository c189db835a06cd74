#pragma once
// What the two console attach modes share: the daemon's default endpoint,
// the attachment's name, and the attach through the daemon.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/console_terminal.h"

namespace orvane::cli {

// The one pipe the desktop's daemon serves.
inline constexpr std::string_view kFixedDaemonEndpoint = R"(\\.\pipe\Orvane)";

// The endpoint that the desktop recorded in its endpoint.json, accepted only
// when it is the fixed pipe; any other content gives the fixed pipe as well,
// so the file can never point an attach at another server.
Result<std::string> defaultDaemonEndpoint();

// "app" or "terminal" as given; anything else is "terminal".
std::string settleAttachmentKind(std::string_view kind);
// "<kind>-<pid>-<unix time in ns>": names this window in the control lease.
std::string attachmentIdentifier(std::string_view kind);

// One "session_resize" within 750 ms; the outcome is ignored (the next size
// change tries again).
void resizeDaemonSession(std::string_view endpoint, std::string_view sessionId, std::uint16_t cols,
                         std::uint16_t rows);

// Attaches standard input and output to the session through the daemon
// until the session or the stream ends. No error for an ended session, a
// closed input or an interrupt; otherwise the text the mode prints.
Status runDaemonTerminalAttach(const std::string& endpoint, const std::string& sessionId, std::string_view kind);

// Ends the process: the message (when any) and a newline on standard error,
// which may still be the console, then the console binding put back.
[[noreturn]] void finishAttach(platform::TerminalRestore& binding, int status, std::string_view message = {});

}  // namespace orvane::cli

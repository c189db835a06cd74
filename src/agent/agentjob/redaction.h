#pragma once
// Redaction of texts that leave the machine as diagnostics: failure texts,
// scripts and captured log texts. A text that mentions a credential header
// or a token or secret assignment is dropped whole; user names and passwords
// in URLs are masked; long texts are cut.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::agentjob {

// Limits in characters (code points) that callers pass.
inline constexpr std::size_t kShortTextLimit = 128;         // event component, the job's short texts
inline constexpr std::size_t kMessageLimit = 512;           // event message
inline constexpr std::size_t kDetailLimit = 2000;           // event detail
inline constexpr std::size_t kFailureTextLimit = 8000;      // failure texts sent to the service
inline constexpr std::size_t kScriptTextLimit = 12000;      // recovery scripts, uninstall diagnostic detail
inline constexpr std::size_t kScriptOutputLimit = 1048576;  // recovery script output

// The trimmed text, "[redacted]" when it mentions a credential, otherwise
// with URL credentials masked ("https://***@host"), cut to `limit`
// characters with "..." appended when longer.
std::string redactDiagnostic(std::string_view text, std::size_t limit);

}  // namespace orvane::agentjob

#pragma once
// The checks and transformations of a runtime start request: the reserved
// port filled into its URLs, arguments and environment, the loopback URL
// rules, the output pattern that finds the URL, and the environment.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/taskdaemon/ipc/runtime_records.h"
#include "common/error.h"

namespace re2 {
class RE2;
}

namespace orvane::taskdaemon {

inline constexpr std::string_view kRuntimePortPlaceholder = "${ORVANE_RUNTIME_PORT}";
inline constexpr std::size_t kMaxRuntimeURLPatternBytes = 2048;

// Checks the URLs against the port and fills the port into the URLs (both
// trimmed), every argument and every environment value; sets
// ORVANE_RUNTIME_PORT and ORVANE_RUNTIME_MODE.
Status materializeRuntimePort(RuntimeSpec& spec, int port);

// An http(s) URL on localhost or a loopback address whose port text is the
// given port, without user information, query or fragment.
Status validateLoopbackRuntimeURLPort(std::string_view url, int port);
// The same for a URL found in the output, where a query is allowed.
Status validateCapturedRuntimeURLPort(std::string_view url, int port);

// RE2 syntax, leftmost-first, exactly one capture group. A blank pattern
// gives no pattern (null).
Result<std::shared_ptr<const re2::RE2>> compileRuntimeURLPattern(std::string_view pattern);

// `base` ("NAME=value" entries) without the names of removeEnv and env
// (letter case ignored), then env's entries in ascending byte order of names.
std::vector<std::string> runtimeEnvironment(const std::vector<std::string>& base, const RuntimeSpec& spec);

// ASCII letters, digits, "-" and "_" kept, every other character one "_",
// at most 120 characters; "session" for a blank text.
std::string safeRuntimeFileName(std::string_view id);

}  // namespace orvane::taskdaemon

#pragma once
// The page's content security policy, sent as a header with every HTML
// answer.

#include <span>
#include <string>
#include <string_view>

namespace orvane::desktop {

// The ten directives joined by "; ", with `scriptHashes` (CSP source forms
// "'sha256-…'") appended to script-src. Scripts the shell itself injects run
// as user scripts, outside the page's policy, so they need no nonce.
std::string contentSecurityPolicy(std::span<const std::string_view> scriptHashes);

}  // namespace orvane::desktop

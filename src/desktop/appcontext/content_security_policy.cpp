#include "desktop/appcontext/content_security_policy.h"

#include <array>
#include <utility>

namespace orvane::desktop {
namespace {

// The page's development server (scripts, styles, images, live reload) and
// the public web-font service (style sheets and font files).
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kDirectives = {{
    {"default-src", "'self'"},
    {"base-uri", "'self'"},
    {"object-src", "'none'"},
    {"script-src", "'self' 'unsafe-inline' http://127.0.0.1:1421"},
    {"style-src", "'self' 'unsafe-inline' http://127.0.0.1:1421 https://fonts.googleapis.com"},
    {"img-src", "'self' data: blob: https: http://127.0.0.1:1421"},
    {"font-src", "'self' data: https://fonts.gstatic.com"},
    {"frame-src", "'self' https: http://127.0.0.1:*"},
    {"child-src", "'self' https: http://127.0.0.1:*"},
    {"connect-src", "'self' https: http://127.0.0.1:* ws://127.0.0.1:1421"},
}};

}  // namespace

std::string contentSecurityPolicy(std::span<const std::string_view> scriptHashes) {
  std::string policy;
  for (const auto& [directive, sources] : kDirectives) {
    if (!policy.empty()) policy += "; ";
    policy.append(directive).append(" ").append(sources);
    if (directive == "script-src") {
      for (std::string_view hash : scriptHashes) policy.append(" ").append(hash);
    }
  }
  return policy;
}

}  // namespace orvane::desktop

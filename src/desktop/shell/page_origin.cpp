#include "desktop/shell/page_origin.h"

#include <cctype>
#include <string>

namespace orvane::desktop {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of an "http://host[:port]/…" address is a loopback name.
bool isLoopbackHttp(std::string_view uri) {
  constexpr std::string_view kHttp = "http://";
  if (!uri.starts_with(kHttp)) return false;
  const std::string_view rest = uri.substr(kHttp.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  const std::string_view host = authority.starts_with('[') ? authority.substr(0, authority.find(']') + 1)
                                                            : authority.substr(0, authority.rfind(':'));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

bool isAppPageUri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool isNavigationAllowed(std::string_view uri) {
  if (isAppPageUri(uri)) return true;
  const std::string lower = lowered(uri);
  return lower.starts_with("https://") || lower.starts_with("about:") || isLoopbackHttp(lower);
}

}  // namespace orvane::desktop

#include "desktop/shell/page_origin.h"

#include <cctype>
#include <string>

#include "platform/tcp.h"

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

// The host and port of an address's authority ("host[:port]"), without
// user information; none when it is empty or malformed.
std::optional<std::string_view> hostOf(std::string_view authority) {
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return host;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return !host.starts_with('[') && platform::isLoopbackAddress(host);
}

}  // namespace

std::optional<std::string> platformApiUrlFrom(std::optional<std::string_view> setting) {
  if (!setting) return std::nullopt;
  const std::string_view value = *setting;
  for (char c : value) {
    // White space, control characters and backslashes only ever disguise an
    // address.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  const std::string lower = lowered(value);
  const bool https = lower.starts_with("https://");
  if (!https && !lower.starts_with("http://")) return std::nullopt;
  const std::string_view rest = std::string_view(lower).substr(https ? 8 : 7);
  const auto host = hostOf(rest.substr(0, rest.find_first_of("/?#")));
  if (!host || (!https && !isLoopbackHost(*host))) return std::nullopt;
  return std::string(value);
}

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

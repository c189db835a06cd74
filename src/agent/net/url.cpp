#include "agent/net/url.h"

#include <cctype>

#include "common/gofmt.h"

namespace orvane::net {
namespace {

bool unhex(char c, int& out) {
  if (c >= '0' && c <= '9') out = c - '0';
  else if (c >= 'a' && c <= 'f') out = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') out = c - 'A' + 10;
  else return false;
  return true;
}

}  // namespace

Result<ParsedURL> parseURL(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(sprintf("parse %q: net/url: invalid control character in URL", text));
    }
  }
  ParsedURL url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail(sprintf("parse %q: missing protocol scheme", text));
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail(sprintf("parse %q: first path segment in URL cannot contain colon", text));
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = text.substr(colon + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.hasUser = true;
    url.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view hostPart = authority;
  if (!authority.empty() && authority[0] == '[') {
    const auto end = authority.find(']');
    if (end == std::string_view::npos) return fail(sprintf("parse %q: missing ']' in host", text));
    hostPart = authority.substr(0, end + 1);
    const std::string_view after = authority.substr(end + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail(sprintf("parse %q: invalid port %q after host", text, after));
      url.port = std::string(after.substr(1));
    }
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    hostPart = authority.substr(0, c);
    url.port = std::string(authority.substr(c + 1));
  }
  for (const char c : url.port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return fail(sprintf("parse %q: invalid port %q after host", text, ":" + url.port));
    }
  }
  for (const char c : hostPart) {
    if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
        c == '\\' || c == '^' || c == '`') {
      return fail(sprintf("parse %q: invalid character %q in host name", text, std::string(1, c)));
    }
  }
  url.host = std::string(hostPart);
  // The path: percent escapes must be well formed; bytes that need escaping
  // are escaped so the raw form can go on the wire.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '%') {
      int hi = 0;
      int lo = 0;
      if (i + 2 >= path.size() || !unhex(path[i + 1], hi) || !unhex(path[i + 2], lo)) {
        return fail(sprintf("parse %q: invalid URL escape %q", text, std::string(path.substr(i, 3))));
      }
      url.path.push_back(static_cast<char>(hi * 16 + lo));
      url.rawPath.append(path.substr(i, 3));
      i += 2;
      continue;
    }
    url.path.push_back(static_cast<char>(c));
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      url.rawPath.push_back('%');
      url.rawPath.push_back(kHex[c >> 4]);
      url.rawPath.push_back(kHex[c & 15]);
    } else {
      url.rawPath.push_back(static_cast<char>(c));
    }
  }
  return url;
}

std::string formatURL(const ParsedURL& url) {
  return url.scheme + "://" + (url.hasUser ? url.userinfo + "@" : "") + url.host +
         (url.port.empty() ? "" : ":" + url.port) + url.rawPath + (url.rawQuery.empty() ? "" : "?" + url.rawQuery);
}

std::string hostName(const ParsedURL& url) {
  std::string host = url.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

std::string effectivePort(const ParsedURL& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "https" ? "443" : "80";
}

bool sameOrigin(const ParsedURL& a, const ParsedURL& b) {
  return a.scheme == b.scheme && hostName(a) == hostName(b) && effectivePort(a) == effectivePort(b);
}

}  // namespace orvane::net

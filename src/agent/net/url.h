#pragma once
// URLs as the network layer reads them: a lenient parser in the spirit of
// Go's url.Parse for absolute http(s) URLs, and the origin that decides
// whether a redirect leaves the host.

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::net {

// The pieces of an absolute URL.
struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // as written, IPv6 in brackets
  std::string port;
  bool hasUser = false;
  std::string userinfo;  // as written
  std::string path;      // decoded
  std::string rawPath;   // escaped form
  std::string rawQuery;
};
// Fails with Go's texts ("parse \"x\": missing protocol scheme").
Result<ParsedURL> parseURL(std::string_view text);

// The URL written back: scheme, user information, host, port, escaped path
// and query (no fragment).
std::string formatURL(const ParsedURL& url);

// The host without IPv6 brackets, in lower case.
std::string hostName(const ParsedURL& url);
// The port, or the scheme's default ("80", "443").
std::string effectivePort(const ParsedURL& url);
// Whether two URLs have the same scheme, host and port.
bool sameOrigin(const ParsedURL& a, const ParsedURL& b);

}  // namespace orvane::net

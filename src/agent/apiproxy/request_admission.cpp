#include "agent/apiproxy/request_admission.h"

#include "agent/net/http_types.h"
#include "common/json.h"
#include "common/unicode.h"
#include "platform/tcp.h"

namespace orvane::apiproxy {
namespace {

// "localhost" in any case, or a loopback IP literal (IPv6 without brackets).
bool isLoopbackName(std::string_view host) {
  return net::equalFoldASCII(host, "localhost") || platform::isLoopbackAddress(host);
}

// Whether `authority` ("host:port", "[::1]:port", or a bare host meaning
// `defaultPort`) names a loopback host on `ownPort`.
bool isOwnAuthority(std::string_view authority, std::string_view defaultPort, std::string_view ownPort) {
  if (authority.empty()) return false;
  const bool bracketed = authority.front() == '[';
  const auto close = authority.find(']');
  const bool hasPort = bracketed ? (close != std::string_view::npos && close + 1 < authority.size())
                                 : authority.find(':') != std::string_view::npos;
  std::string host;
  std::string port;
  if (hasPort) {
    auto split = platform::splitHostPort(authority);
    if (!split) return false;
    host = std::move(split->host);
    port = std::move(split->port);
  } else {
    if (bracketed && (close == std::string_view::npos || close + 1 != authority.size())) return false;
    host = bracketed ? std::string(authority.substr(1, authority.size() - 2)) : std::string(authority);
    port = std::string(defaultPort);
  }
  // A bracketed host must be an IPv6 literal; a bare one must not be.
  if (bracketed != (host.find(':') != std::string::npos)) return false;
  return port == ownPort && isLoopbackName(host);
}

bool isOwnOrigin(std::string_view origin, std::string_view ownPort) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !net::equalFoldASCII(origin.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  return isOwnAuthority(origin.substr(kScheme.size()), "80", ownPort);
}

Refusal refuse(int status, std::string_view code, std::string_view message) {
  json::Value error = json::Value::object();
  error["code"] = std::string(code);
  error["message"] = std::string(message);
  json::Value body = json::Value::object();
  body["error"] = std::move(error);
  return Refusal{status, json::marshal(body)};
}

}  // namespace

std::optional<Refusal> admitRequest(const AdmissionHeaders& headers, std::string_view ownPort) {
  if (headers.host && !isOwnAuthority(unicode::trimSpace(*headers.host), "80", ownPort)) {
    return refuse(421, "misdirected_request",
                  "the local API router answers only requests addressed to itself on this computer");
  }
  if (headers.origin && !isOwnOrigin(unicode::trimSpace(*headers.origin), ownPort)) {
    return refuse(403, "cross_origin_request", "the local API router does not serve web pages");
  }
  if (headers.secFetchSite) {
    const auto site = unicode::trimSpace(*headers.secFetchSite);
    if (!net::equalFoldASCII(site, "same-origin") && !net::equalFoldASCII(site, "none")) {
      return refuse(403, "cross_origin_request", "the local API router does not serve web pages");
    }
  }
  return std::nullopt;
}

}  // namespace orvane::apiproxy

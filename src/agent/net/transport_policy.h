#pragma once
// How this system talks to other hosts, decided in this one place for every
// request the HTTP client sends:
//
//   - certificates and host names are always verified;
//   - plain http goes only to a loopback host ("localhost", 127.0.0.0/8,
//     ::1), unless the request is to an address the user chose (a model
//     provider, an address to check), which may be served either way;
//   - a redirect never downgrades https to plain http where plain http is
//     not allowed, and a redirect to another origin (scheme, host or port)
//     drops every credential header first;
//   - a loopback host is never reached through a proxy of the environment
//     (http_proxy, https_proxy); other hosts use them unless the request
//     names its own proxy or turns them off.

#include <optional>
#include <string>
#include <string_view>

#include "agent/net/url.h"
#include "common/error.h"

// libcurl's easy handle, as curl.h declares it.
typedef void CURL;

namespace orvane::net {

struct ClientRequest;
struct ClientOptions;

// "localhost" (any case) or a loopback IP literal.
bool isLoopbackHost(const ParsedURL& url);

// Whether the request may go to `url` at all; fails with "<method> <url>:
// <reason>" naming why not.
Status checkDestination(const ClientRequest& request, const ParsedURL& url);

// Authorization, Proxy-Authorization, Cookie, Cookie2, X-Api-Key, Api-Key,
// X-Goog-Api-Key, and the names the request adds.
bool isCredentialHeader(const ClientRequest& request, std::string_view name);

// Sets verification, protocols, redirects (never followed by libcurl: the
// client follows them itself) and the proxy on a transfer to `url`.
void applyTransportPolicy(CURL* easy, const ClientRequest& request, const ParsedURL& url,
                          const ClientOptions& options);

}  // namespace orvane::net

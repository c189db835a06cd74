#pragma once
// The download transport over the system's HTTP client, with the settings a
// caller picks for its downloads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/download/transport.h"
#include "agent/net/url.h"

namespace orvane::download {

struct HttpSettings {
  // An explicit proxy ("http://127.0.0.1:8080"); empty for none.
  std::string proxy;
  // With no explicit proxy, whether the environment's proxy settings apply.
  bool environmentProxy = true;
  bool reuseConnections = true;
  // Connecting, TLS included (0: no limit of its own).
  std::chrono::milliseconds connectTimeout{0};
  // From the request's sending to the answer's headers (0: no limit).
  std::chrono::milliseconds headerTimeout{0};
  // Asked before each redirect is followed, with the number of requests made
  // so far; a failure ends the request with it. Without one, redirects
  // follow the client's own rules.
  std::function<Status(const net::ParsedURL& next, int requestsMade)> checkRedirect;
  // Certificate authorities to trust instead of the system's.
  std::filesystem::path caBundle;
};

std::shared_ptr<Transport> httpTransport(HttpSettings settings = {});

}  // namespace orvane::download

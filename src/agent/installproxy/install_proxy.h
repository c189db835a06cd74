#pragma once
// The install tunnel proxy: a loopback HTTP forward proxy for installers and
// lifecycle scripts. Plain http requests and HTTPS CONNECT both go through
// a tunnel of their own (never a direct connection), only to ports 80 and
// 443, and only for a client that presents the proxy's local credential.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/installproxy/config.h"
#include "agent/installproxy/tunnel_dialer.h"
#include "agent/net/http_types.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::installproxy {

struct ProxyTarget {
  std::string host;
  std::uint16_t port = 0;
};

// Checks a request target ("host:port", "[v6]:port", or for "http" a bare
// host meaning port 80). Refusals: "target must contain a valid host and
// port", "target port must be 80 or 443", "target host is invalid".
Result<ProxyTarget> parseTarget(std::string_view hostPort, std::string_view scheme);

// The user name and secret a client must present as Proxy-Authorization
// Basic credentials.
struct LocalCredential {
  std::string username;
  std::string secret;
};

class ProxyHandler {
 public:
  // `plainRequests` ends the tunnels of plain requests when the server is
  // closed; CONNECT tunnels are no longer the server's and outlive it.
  ProxyHandler(std::shared_ptr<TunnelDialer> dialer, LocalCredential credential, log::StructuredLogger logger,
               Context plainRequests = Context::background());
  void serve(net::ServerRequest& request, net::ResponseWriter& writer);

 private:
  void serveHttp(net::ServerRequest& request, net::ResponseWriter& writer);
  void serveConnect(net::ServerRequest& request, net::ResponseWriter& writer);
  bool authorized(const net::ServerRequest& request) const;
  // The tunnel to the target, or nothing with the 502 answered.
  std::unique_ptr<TunnelConnection> openTunnel(const Context& ctx, const ProxyTarget& target, net::ResponseWriter& writer);

  // Shared: a CONNECT bridge outlives the server that started it.
  const std::shared_ptr<TunnelDialer> dialer_;
  const LocalCredential credential_;
  const log::StructuredLogger logger_;
  const Context plainRequests_;
};

struct ProxyRun {
  Config config;
  std::string installToken{};
  std::string localSecret{};
  log::StructuredLogger logger = log::StructuredLogger::discard();
  // Called once with the bound "ip:port" when the proxy listens.
  std::function<void(const std::string& address)> ready{};
  // Opens the tunnels; the real dialer over the worker when empty.
  std::shared_ptr<TunnelDialer> dialer{};
  // The real dialer's view of the network (tests map the worker to loopback).
  DialerNetwork network{};
};

// Runs the proxy until the context ends, then shuts it down within the
// configured limit. Errors: "listen on loopback proxy: ...", "shutdown
// local proxy: ...", or the serving loop's own.
Status runProxy(const Context& ctx, ProxyRun run);

}  // namespace orvane::installproxy

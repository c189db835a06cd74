#pragma once
// Opens the install tunnels: one WebSocket connection to the tunnel worker
// per proxied request, the wanted target named in the handshake's headers,
// tried over the ranked edge addresses (the DNS path last unless ranked
// higher) within the dial budget. The proxy only sees `TunnelDialer`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/installedge/edge_selector.h"
#include "agent/installproxy/config.h"
#include "agent/installproxy/tunnel_connection.h"
#include "agent/installproxy/tunnel_connection_interface.h"
#include "common/context.h"
#include "common/error.h"
#include "common/structured_log.h"

namespace orvane::installproxy {

class TunnelDialer {
 public:
  virtual ~TunnelDialer() = default;
  virtual Result<std::unique_ptr<TunnelConnection>> dial(const Context& ctx, const std::string& host,
                                                         std::uint16_t port) = 0;
};

// Where connections really go and how names resolve; tests map the
// worker's edges to loopback servers.
struct DialerNetwork {
  // The address and port a connection to `address`:`port` goes to.
  std::function<std::pair<std::string, std::uint16_t>(const std::string& address, std::uint16_t port)> route;
  // The worker host's addresses (the DNS path with exclusions).
  std::function<Result<std::vector<std::string>>(const Context&, const std::string& host)> lookup;
  installedge::EdgeSelectorEnvironment selector;
};

// The limit of one handshake attempt: the dial limit, at most 8 s, at most
// the time `left` on the dial's context less 5 s kept back for the later
// candidates unless this is the last; nothing when no time is left.
std::optional<std::chrono::nanoseconds> tunnelAttemptLimit(std::optional<std::chrono::nanoseconds> left,
                                                           std::chrono::nanoseconds dialTimeout, bool last);

class WebSocketDialer final : public TunnelDialer {
 public:
  WebSocketDialer(std::string installToken, const Config& config, log::StructuredLogger logger = log::StructuredLogger::discard(),
                  DialerNetwork network = {});

  Result<std::unique_ptr<TunnelConnection>> dial(const Context& ctx, const std::string& host,
                                                 std::uint16_t port) override;
  // How long a 256 KiB probe download through `edge` took.
  Result<std::chrono::nanoseconds> probeEdge(const Context& ctx, const std::string& edge);

  installedge::EdgeSelector* selector() const { return edges_.get(); }

 private:
  struct Dialed {
    std::unique_ptr<TunnelSocket> socket;
    HandshakeAnswer answer;
    std::string edge;
  };
  Result<Dialed> dialWebSocket(const Context& ctx, const std::vector<std::pair<std::string, std::string>>& headers);
  Result<Dialed> dialEdge(const Context& ctx, const std::string& edge,
                          const std::vector<std::pair<std::string, std::string>>& headers);
  Result<std::vector<std::string>> allowedDnsAddresses(const Context& ctx);
  std::pair<std::string, std::uint16_t> route(const std::string& address) const;

  const std::string url_;
  const std::string workerHost_;
  const std::uint16_t workerPort_;
  const std::string target_;
  const std::string token_;
  const std::chrono::nanoseconds dialTimeout_;
  const std::chrono::nanoseconds heartbeatInterval_;
  const log::StructuredLogger logger_;
  const DialerNetwork network_;
  const std::unique_ptr<installedge::EdgeSelector> edges_;
};

}  // namespace orvane::installproxy

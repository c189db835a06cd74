#pragma once
// An install tunnel worker on a loopback port, over TLS certified for the
// worker's host name by a test authority: it upgrades "/v1/tunnel" and
// "/v1/temp_tunnel" to WebSocket, connects to the target named by the
// X-Orvane-Target-Host/-Port headers and relays bytes both ways as binary
// messages (the target's end as {"type":"read-eof"}), and answers the edge
// probe "/v1/temp_probe". Handshakes and probes are recorded.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class FakeTunnelWorker {
 public:
  struct Options {
    // The handshake is answered with this status instead of 101 (401, 403).
    int refuseStatus = 0;
    std::string egress = "test-egress";
    // The probe's body size and whether it carries "X-Orvane-Probe: v1".
    std::size_t probeBytes = 262144;
    bool probeMarker = true;
    // "host:port" of a target to the loopback port it really is.
    std::map<std::string, std::uint16_t> targets{};
    // A broken worker: instead of relaying after the handshake it sends
    // these bytes as they stand (a malformed frame; empty sends nothing),
    // then reads and ignores whatever comes (no pong, no answer to a close)
    // until the client goes away.
    std::optional<std::string> rawAfterHandshake{};
  };
  FakeTunnelWorker(const std::string& serverName, Options options);
  explicit FakeTunnelWorker(const std::string& serverName) : FakeTunnelWorker(serverName, Options{}) {}
  ~FakeTunnelWorker();
  FakeTunnelWorker(const FakeTunnelWorker&) = delete;
  FakeTunnelWorker& operator=(const FakeTunnelWorker&) = delete;

  std::uint16_t port() const;
  const std::filesystem::path& caFile() const;

  struct Handshake {
    std::string target;
    std::map<std::string, std::string> headers;
  };
  std::vector<Handshake> handshakes() const;
  int probes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::testing

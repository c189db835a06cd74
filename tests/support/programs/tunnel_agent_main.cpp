// The agent program whose install tunnels reach a test's tunnel worker:
// every connection the tunnel dialer makes goes to the loopback port that
// ORVANE_TEST_TUNNEL_WORKER_PORT names (TLS is still verified against the
// worker's host name). Every mode is the real one. Built for tests only.

#include <cstdint>
#include <string>

#include "agent/cli/modes.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  orvane::cli::Wiring wiring;
  const std::string port = orvane::platform::environmentVariable("ORVANE_TEST_TUNNEL_WORKER_PORT").value_or("");
  if (!port.empty()) {
    const auto loopbackPort = static_cast<std::uint16_t>(std::stoul(port));
    wiring.installTunnel.route = [loopbackPort](const std::string&, std::uint16_t) {
      return std::pair<std::string, std::uint16_t>{"127.0.0.1", loopbackPort};
    };
  }
  return orvane::cli::runMain(argc, argv, wiring);
}

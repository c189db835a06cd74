#pragma once
// A bare client of the daemon's socket for tests: sends bytes exactly as
// given and returns every byte the daemon sends until it closes.

#include <chrono>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace orvane::testing {

// A connection to the socket at `socketPath` (an endpoint name is resolved as
// the daemon resolves it); an empty descriptor when nobody accepts there.
UniqueFd connectUnix(const std::string& socketPath);

// A blocking TCP connection to the loopback port of `address`
// ("127.0.0.1:PORT" or "http://127.0.0.1:PORT"); invalid when refused.
UniqueFd connectLoopback(const std::string& address);

// Writes `request`, then reads until the peer closes or `timeout` passes.
// nullopt when the connection could not be made or the peer did not close in
// time.
std::optional<std::string> rawExchange(const std::string& socketPath, const std::string& request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until the daemon answers a ping.
bool waitForDaemon(const std::string& socketPath, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvane::testing

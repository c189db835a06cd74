#pragma once
// What the loopback test servers share: a listener on 127.0.0.1, one thread
// per accepted connection, an optional certificate authority made when the
// server starts, and an orderly stop that ends every connection and waits
// for its thread.

#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/server_link.h"

namespace orvane::testing {

class ConnectionServer {
 public:
  // `serve` runs on the connection's own thread with a plain link; with
  // `tls` the caller starts TLS itself (tlsContext()), as a proxy first
  // answers a plain CONNECT. The certificate names `serverName`.
  ConnectionServer(std::string_view name, bool tls, std::function<void(Link&)> serve,
                   std::string_view serverName = "localhost");
  // Stops accepting, shuts every open connection down and waits for the
  // connection threads, so `serve` never outlives the server.
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" or "https://localhost:<port>"
  std::string baseURL() const;
  // The authority's certificate (PEM); empty without TLS.
  std::filesystem::path caFile() const;
  // The server's TLS context; null without TLS.
  SSL_CTX* tlsContext() const;
  bool stopping() const;
  // Waits `duration` unless the server stops first; false once it stops.
  bool pause(std::chrono::milliseconds duration) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::testing

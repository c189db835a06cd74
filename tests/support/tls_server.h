#pragma once
// An https server on a loopback port whose certificate comes from a test
// certificate authority made when the server starts (test_certificates.h):
// it names "localhost" only. Each connection gets one scripted
// answer; the request heads are recorded.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

class TlsServer {
 public:
  // `answer` is sent as it stands after each request head, e.g.
  // "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok".
  explicit TlsServer(std::string answer);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const;
  // "https://localhost:<port>"
  std::string baseURL() const;
  // The authority's certificate (PEM), for the client to trust.
  const std::filesystem::path& caFile() const;
  // The heads of the requests that got through the handshake.
  std::vector<std::string> requestHeads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::testing

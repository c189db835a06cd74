#pragma once
// Outbound HTTP over libcurl for the router's upstream exchanges, its health
// probes and the API check. Connections are kept alive per origin: each
// exchange borrows a transfer handle that keeps the idle connection of its
// origin, so a request to a warm upstream pays no new handshake.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "agent/apiproxy/http_types.h"
#include "common/error.h"

namespace orvane::apiproxy {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent from memory; must outlive the response.
  std::string_view body;
  // Covers connecting, sending and reading the whole answer.
  std::chrono::milliseconds timeout{90000};
  // A socket whose peer going away cancels the exchange (-1: none).
  int cancelFd = -1;
  bool followRedirects = false;
  // An explicit http proxy; empty means the environment's settings.
  std::string proxy;
  // Ask for gzip and hand the answer on decoded.
  bool acceptGzip = true;
};

class ClientResponse {
 public:
  struct State;
  explicit ClientResponse(std::unique_ptr<State> state);
  ~ClientResponse();
  ClientResponse(const ClientResponse&) = delete;
  ClientResponse& operator=(const ClientResponse&) = delete;

  int status() const;
  const Headers& headers() const;
  // Appends the next piece of the body to `out` as soon as one arrives.
  // True while more may follow, false at the end; an error when the
  // exchange failed (time-out, cancellation, connection loss).
  Result<bool> read(std::string& out);

 private:
  std::unique_ptr<State> state_;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns once the answer's status and headers have
  // arrived. Time-outs wrap errDeadlineExceeded(), cancellation
  // errCanceled().
  Result<std::unique_ptr<ClientResponse>> send(const ClientRequest& request);

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace orvane::apiproxy

#pragma once
// The HTTP client of the system (libcurl underneath): the router's upstream
// exchanges and health probes, the API check, the runtimes' health requests,
// and whatever else fetches over HTTP.
//
//   net::HttpClient client;                        // keep it: it pools
//   net::ClientRequest request{.url = "https://example.com/v1/models"};
//   request.ctx = ctx;                             // ends the exchange early
//   auto response = client.send(request);          // returns at the headers
//   std::string body;
//   while (auto more = (*response)->read(body)) { if (!*more) break; }
//
// Connections are kept alive per origin: each exchange borrows a transfer
// handle that keeps the idle connection of its origin, so a request to a
// warm upstream pays no new handshake. What may be reached, and how, is
// transport_policy.h's to say.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/net/http_types.h"
#include "agent/net/url.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::net {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent from memory; must outlive the response.
  std::string_view body;
  // Covers connecting, sending, redirects and reading the whole answer
  // (0: no limit of its own; the context still ends it).
  std::chrono::milliseconds timeout{90000};
  // Connecting, the TLS handshake included (0: no limit of its own).
  std::chrono::milliseconds connectTimeout{0};
  // From sending the request to the answer's headers, per hop (0: no limit).
  std::chrono::milliseconds headerTimeout{0};
  // Ending it ends the exchange with its error.
  Context ctx;
  // A socket whose peer going away cancels the exchange (-1: none).
  int cancelFd = -1;
  // Redirects are followed up to 10 times (see transport_policy.h).
  bool followRedirects = false;
  // Asked before each redirect is followed, with the number of requests
  // made so far; its failure ends the request with that error.
  std::function<Status(const ParsedURL& next, int requestsMade)> checkRedirect;
  // An explicit http proxy; empty means the environment's settings, or
  // none when `environmentProxy` is off.
  std::string proxy;
  bool environmentProxy = true;
  // Off: a fresh connection, closed after the exchange.
  bool reuseConnection = true;
  // Ask for gzip and hand the answer on decoded.
  bool acceptGzip = true;
  // The user chose this address (a model provider, an address to check):
  // plain http is allowed to any host, not to loopback hosts alone.
  bool userChosenAddress = false;
  // Where the connection really goes, as "host:port:connect-host:connect-port"
  // (the request keeps its URL, TLS name and Host); empty: where the URL says.
  std::string connectTo;
  // Headers beyond the usual credential headers that carry secrets; they
  // are dropped on a redirect to another origin.
  std::vector<std::string> credentialHeaders;
};

struct ClientOptions {
  // A PEM file of the certificate authorities to trust instead of the
  // system's (empty: the system's).
  std::filesystem::path caBundle;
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
  // The URL that answered (after redirects).
  const std::string& url() const;
  // Appends the next piece of the body to `out` as soon as one arrives.
  // True while more may follow, false at the end; an error when the
  // exchange failed (time-out, cancellation, connection loss).
  Result<bool> read(std::string& out);
  // The body's first `limit` bytes at most; reading stops there.
  Result<std::string> readAtMost(std::size_t limit);

 private:
  std::unique_ptr<State> state_;
};

class Reactor;

// An upstream exchange driven by an event-loop thread: nothing waits for
// it. Its body is held up to a bound and the transfer pauses until the
// reader takes it. Used on its loop's thread only; dropping it ends the
// exchange.
class StreamingResponse {
 public:
  struct State;
  explicit StreamingResponse(std::shared_ptr<State> state);
  ~StreamingResponse();
  StreamingResponse(const StreamingResponse&) = delete;
  StreamingResponse& operator=(const StreamingResponse&) = delete;

  bool headersDone() const;
  // True once the exchange is over, by its end or by a failure.
  bool ended() const;
  int status() const;
  const Headers& headers() const;
  // The failure of an exchange that ended before its headers.
  Error failure() const;
  // Appends the body that has arrived to `out` without waiting: true while
  // more may follow, false at the end; an error when the exchange failed.
  Result<bool> take(std::string& out);

 private:
  std::shared_ptr<State> state_;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns once the final answer's status and
  // headers have arrived. Time-outs wrap errDeadlineExceeded(), cancellation
  // the context's error (errCanceled() for a client gone away); a
  // destination the policy refuses fails before anything is sent.
  Result<std::unique_ptr<ClientResponse>> send(const ClientRequest& request);

  // Starts the request on the loop thread of `reactor` (the caller runs
  // there) and returns at once. `changed` is called on that thread, never
  // from inside a call of the response, whenever the headers, more of the
  // body or the end arrive. Redirects are not followed, and the context
  // and cancel socket are not watched: the caller ends the exchange by
  // dropping it.
  Result<std::unique_ptr<StreamingResponse>> start(Reactor& reactor, const ClientRequest& request,
                                                   std::function<void()> changed);

  // Closes the connections kept for reuse.
  void closeIdleConnections();

  struct Pool;

 private:
  // One exchange with the URL, redirects not followed.
  Result<std::unique_ptr<ClientResponse>> exchange(const ClientRequest& request, const ParsedURL& url);

  std::shared_ptr<Pool> pool_;
  ClientOptions options_;
};

}  // namespace orvane::net

#include "agent/installproxy/install_proxy.h"

#include "agent/net/asio.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/net/http_server.h"
#include "agent/net/url.h"
#include "common/crypto.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "platform/fd_io.h"
#include "platform/tcp.h"
#include "platform/thread.h"

namespace orvane::installproxy {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr std::string_view kTunnelUnavailable = "install tunnel unavailable";
constexpr std::size_t kUpstreamReadSize = 4096;
constexpr std::string_view kDefaultUserAgent = "Go-http-client/1.1";

void refuse(net::ResponseWriter& writer, int status, std::string_view message) {
  writer.header().set("Content-Type", "text/plain; charset=utf-8");
  writer.header().set("X-Content-Type-Options", "nosniff");
  writer.writeHeader(status);
  writer.write(std::string(message) + "\n");
}

bool lowerEquals(std::string_view a, std::string_view b) { return net::equalFoldASCII(a, b); }

// The head of the upstream request in origin form, and whether its body is
// sent chunked.
std::string upstreamHead(const net::ServerRequest& request, const net::ParsedURL& url, const std::string& authority,
                         bool& chunked) {
  std::string path = url.rawPath.empty() ? "/" : url.rawPath;
  if (!url.rawQuery.empty()) path += "?" + url.rawQuery;
  std::string head = request.method() + " " + path + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  const net::Headers& headers = request.headers();
  head += "User-Agent: " + std::string(headers.has("User-Agent") ? headers.get("User-Agent") : kDefaultUserAgent) + "\r\n";
  for (const auto& field : headers.fields()) {
    const std::string_view name = field.name;
    if (lowerEquals(name, "Host") || lowerEquals(name, "User-Agent") || lowerEquals(name, "Proxy-Authorization") ||
        lowerEquals(name, "Proxy-Connection") || lowerEquals(name, "Connection") ||
        lowerEquals(name, "Content-Length") || lowerEquals(name, "Transfer-Encoding")) {
      continue;
    }
    head += net::canonicalHeaderKey(name) + ": " + field.value + "\r\n";
  }
  chunked = false;
  if (headers.has("Content-Length")) {
    head += "Content-Length: " + std::string(headers.get("Content-Length")) + "\r\n";
  } else if (headers.has("Transfer-Encoding")) {
    chunked = true;
    head += "Transfer-Encoding: chunked\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
}

Status writeTo(TunnelConnection& tunnel, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto written = tunnel.write(bytes); !written) return fail(written.error());
  return {};
}

// The request's body into the tunnel as it arrives.
Status sendBody(net::ServerRequest& request, TunnelConnection& tunnel, bool chunked) {
  for (bool more = true; more;) {
    std::string piece;
    if (request.readBodySome(piece, more) != net::ServerRequest::BodyStatus::ok) return fail(Error("read request body"));
    if (piece.empty()) continue;
    if (!chunked) {
      if (auto sent = writeTo(tunnel, piece); !sent) return sent;
      continue;
    }
    char size[24];
    const int length = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    if (auto sent = writeTo(tunnel, std::string(size, static_cast<std::size_t>(length)) + piece + "\r\n"); !sent) return sent;
  }
  return chunked ? writeTo(tunnel, "0\r\n\r\n") : Status{};
}

// Reads more of the upstream answer into the parser; false at the end of
// the tunnel or on its failure.
bool feed(TunnelConnection& tunnel, http::response_parser<http::string_body>& parser, bool& ended) {
  std::array<char, kUpstreamReadSize> buffer;
  auto n = tunnel.read(buffer);
  if (!n || *n == 0) {
    ended = true;
    // A tunnel that ended before the first byte of an answer gave none: the
    // parser would take nothing at all for a complete empty answer.
    if (!parser.got_some()) return false;
    boost::beast::error_code ec;
    parser.put_eof(ec);
    return !ec;
  }
  std::size_t offset = 0;
  while (offset < *n) {
    boost::beast::error_code ec;
    const auto used = parser.put(boost::asio::buffer(buffer.data() + offset, *n - offset), ec);
    offset += used;
    if (ec == http::error::need_more) break;
    if (ec) return false;
    if (parser.is_done()) break;
    if (used == 0) break;
  }
  return true;
}

}  // namespace

Result<ProxyTarget> parseTarget(std::string_view hostPort, std::string_view scheme) {
  std::string host;
  std::string port;
  if (const auto split = platform::splitHostPort(hostPort)) {
    host = split->host;
    port = split->port;
  } else if (scheme == "http" && hostPort.find(':') == std::string_view::npos) {
    host = std::string(hostPort);
    port = "80";
  } else {
    return fail(Error("target must contain a valid host and port"));
  }
  host = std::string(unicode::trimSpace(host));
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  unsigned long number = 0;
  bool numeric = !port.empty() && port.size() <= 10;
  for (const char c : port) {
    if (c < '0' || c > '9') numeric = false;
    if (numeric) number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!numeric || number > 65535 || host.empty() || (number != 80 && number != 443)) {
    return fail(Error("target port must be 80 or 443"));
  }
  if (host.find_first_of("\r\n/\\@") != std::string::npos) return fail(Error("target host is invalid"));
  return ProxyTarget{host, static_cast<std::uint16_t>(number)};
}

ProxyHandler::ProxyHandler(std::shared_ptr<TunnelDialer> dialer, LocalCredential credential, log::StructuredLogger logger,
                           Context plainRequests)
    : dialer_(std::move(dialer)), credential_(std::move(credential)), logger_(std::move(logger)), plainRequests_(plainRequests) {}

bool ProxyHandler::authorized(const net::ServerRequest& request) const {
  const std::string_view given = request.headers().get("Proxy-Authorization");
  constexpr std::string_view kScheme = "basic ";
  if (given.size() <= kScheme.size() || !lowerEquals(given.substr(0, kScheme.size()), kScheme)) return false;
  const std::string expected = encoding::base64StdEncode(credential_.username + ":" + credential_.secret);
  return crypto::constantTimeEqual(given.substr(kScheme.size()), expected);
}

void ProxyHandler::serve(net::ServerRequest& request, net::ResponseWriter& writer) {
  // The credential is required: anything on this machine can reach a
  // loopback port, and the tunnel carries the install token's rights.
  if (!authorized(request)) {
    writer.header().set("Proxy-Authenticate", "Basic realm=\"orvane-install-proxy\"");
    refuse(writer, 407, "proxy authentication required");
    return;
  }
  if (request.method() == "CONNECT") {
    serveConnect(request, writer);
  } else {
    serveHttp(request, writer);
  }
}

std::unique_ptr<TunnelConnection> ProxyHandler::openTunnel(const Context& ctx, const ProxyTarget& target,
                                                          net::ResponseWriter& writer) {
  auto tunnel = dialer_->dial(ctx, target.host, target.port);
  if (tunnel) return std::move(*tunnel);
  logger_.warn("install tunnel connection failed",
               {{"host", target.host}, {"port", target.port}, {"error", tunnel.error().message()}});
  refuse(writer, 502, kTunnelUnavailable);
  return nullptr;
}

void ProxyHandler::serveHttp(net::ServerRequest& request, net::ResponseWriter& writer) {
  const std::string& target = request.target();
  const auto url = net::parseURL(target);
  if (target.starts_with("/") || !url || url->scheme != "http") {
    refuse(writer, 400, "only HTTP proxy requests and HTTPS CONNECT are supported");
    return;
  }
  const std::string authority = url->port.empty() ? url->host : url->host + ":" + url->port;
  const auto parsed = parseTarget(authority, "http");
  if (!parsed) {
    refuse(writer, 403, parsed.error().message());
    return;
  }
  // Lives as long as the request: the tunnel ends with it.
  const Context ctx = Context::withCancel(plainRequests_);
  auto tunnel = openTunnel(ctx, *parsed, writer);
  if (!tunnel) return;
  logger_.info("install tunnel HTTP opened", {{"host", parsed->host}, {"port", parsed->port}, {"method", request.method()}});
  TunnelConnection& connection = *tunnel;
  bool chunked = false;
  const std::string head = upstreamHead(request, *url, authority, chunked);
  if (!writeTo(connection, head) || !sendBody(request, connection, chunked)) {
    connection.close();
    refuse(writer, 502, "write upstream request failed");
    return;
  }
  http::response_parser<http::string_body> parser;
  parser.header_limit(1 << 20);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(true);
  if (request.method() == "HEAD") parser.skip(true);
  bool ended = false;
  while (!parser.is_header_done()) {
    if (ended || !feed(connection, parser, ended)) {
      connection.close();
      refuse(writer, 502, "read upstream response failed");
      return;
    }
  }
  const auto& response = parser.get();
  for (const auto& field : response) {
    const std::string name(field.name_string());
    // The server frames the body it sends on.
    if (lowerEquals(name, "Content-Length") || lowerEquals(name, "Transfer-Encoding")) continue;
    writer.header().add(net::canonicalHeaderKey(name), std::string(field.value()));
  }
  const int status = static_cast<int>(response.result_int());
  writer.writeHeader(status);
  while (true) {
    std::string& body = parser.get().body();
    if (!body.empty()) {
      if (!writer.write(body)) break;
      body.clear();
    }
    if (parser.is_done() || ended || !feed(connection, parser, ended)) {
      std::string& rest = parser.get().body();
      if (!rest.empty()) writer.write(rest);
      break;
    }
  }
  connection.close();
  logger_.info("install tunnel HTTP completed", {{"host", parsed->host}, {"port", parsed->port}, {"status", status}});
}

void ProxyHandler::serveConnect(net::ServerRequest& request, net::ResponseWriter& writer) {
  const auto parsed = parseTarget(request.target(), "");
  if (!parsed) {
    refuse(writer, 403, parsed.error().message());
    return;
  }
  const Context ctx = Context::withCancel(Context::background());
  auto tunnel = openTunnel(ctx, *parsed, writer);
  if (!tunnel) return;
  logger_.info("install tunnel CONNECT opened", {{"host", parsed->host}, {"port", parsed->port}});
  TunnelConnection& connection = *tunnel;
  auto taken = request.takeOver();
  if (!taken) {
    connection.close();
    refuse(writer, 500, "proxy transport does not support CONNECT");
    return;
  }
  const int fd = taken->fd;
  if (!platform::sendAll(fd, "HTTP/1.1 200 Connection Established\r\n\r\n")) {
    platform::shutdownBoth(fd);
    connection.close();
    return;
  }
  // Both directions until one ends; then both connections close, which
  // ends the other (there is no half-close).
  std::once_flag closed;
  const auto closeBoth = [&] {
    std::call_once(closed, [&] {
      platform::shutdownBoth(fd);
      connection.close();
    });
  };
  std::thread toClient = platform::startThread("proxy-down", [&] {
    std::array<char, 32 * 1024> buffer;
    while (true) {
      auto n = connection.read(buffer);
      if (!n || *n == 0 || !platform::sendAll(fd, std::string_view(buffer.data(), *n))) break;
    }
    closeBoth();
  });
  if (writeTo(connection, taken->buffered)) {
    std::array<char, 32 * 1024> buffer;
    while (true) {
      auto n = platform::readSome(fd, buffer);
      if (!n || *n == 0 || !writeTo(connection, std::string_view(buffer.data(), *n))) break;
    }
  }
  closeBoth();
  toClient.join();
  logger_.info("install tunnel CONNECT closed", {{"host", parsed->host}, {"port", parsed->port}});
}

Status runProxy(const Context& ctx, ProxyRun run) {
  std::shared_ptr<TunnelDialer> dialer = run.dialer;
  if (!dialer) dialer = std::make_shared<WebSocketDialer>(run.installToken, run.config, run.logger, run.network);
  const Context plainRequests = Context::withCancel(Context::background());
  // The server's connection threads keep the handler (and its dialer) alive:
  // CONNECT bridges go on after the server is shut down.
  const auto handler = std::make_shared<ProxyHandler>(dialer, LocalCredential{run.config.localAuth.username, run.localSecret},
                                                      run.logger, plainRequests);
  net::HttpServer server(
      [handler](net::ServerRequest& request, net::ResponseWriter& writer) { handler->serve(request, writer); }, 10s, 30s);
  const auto listen = platform::splitHostPort(run.config.listenAddress);
  if (!listen) return fail(Error("listen on loopback proxy: " + listen.error().message(), listen.error()));
  const auto bound = server.listen(listen->host, listen->port);
  if (!bound) return fail(Error("listen on loopback proxy: " + bound.error().message(), bound.error()));

  std::mutex mu;
  std::condition_variable changed;
  bool ended = false;
  std::optional<Error> serveError;
  server.serve([&](std::optional<Error> error) {
    std::lock_guard lock(mu);
    ended = true;
    serveError = std::move(error);
    changed.notify_all();
  });
  run.logger.info("install proxy listening", {{"address", *bound}});
  if (run.ready) run.ready(*bound);
  {
    auto wake = ctx.onDone([&] {
      std::lock_guard lock(mu);
      changed.notify_all();
    });
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return ended || ctx.done(); });
    if (ended) {
      if (serveError) return fail(*serveError);
      return {};
    }
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(run.config.shutdownTimeout);
  // Past the limit the server is closed at once: plain requests still
  // waiting on their tunnels are ended with them.
  const Context limit = Context::withDeadline(Context::background(), deadline);
  auto cut = limit.onDone([plainRequests] { plainRequests.cancel(); });
  auto stopped = server.shutdown(deadline);
  cut.release();
  // Requests ended by the cut count as not finished in time.
  if (stopped && limit.done()) stopped = fail(Error("context deadline exceeded", errDeadlineExceeded()));
  if (!stopped) return fail(Error("shutdown local proxy: " + stopped.error().message(), stopped.error()));
  return {};
}

}  // namespace orvane::installproxy

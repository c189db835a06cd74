#include "support/range_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "common/unicode.h"
#include "support/connection_server.h"

namespace orvane::testing {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

ServedFile textFile(std::string text, std::string etag) {
  ServedFile file;
  file.size = static_cast<std::int64_t>(text.size());
  file.block = std::make_shared<const std::string>(std::move(text));
  file.etag = std::move(etag);
  return file;
}

ServedFile patternFile(std::int64_t size, std::string etag) {
  std::string block(static_cast<std::size_t>(std::min<std::int64_t>(size, kBlockSize)), '\0');
  std::mt19937_64 random(20261217);
  for (std::size_t i = 0; i < block.size(); i += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8 && i + k < block.size(); ++k) block[i + k] = static_cast<char>(word >> (8 * k));
  }
  ServedFile file;
  file.size = size;
  file.block = std::make_shared<const std::string>(std::move(block));
  file.etag = std::move(etag);
  return file;
}

std::string contentOf(const ServedFile& file) {
  std::string out;
  out.reserve(static_cast<std::size_t>(file.size));
  while (static_cast<std::int64_t>(out.size()) < file.size) {
    out.append(*file.block, 0, std::min(file.block->size(), static_cast<std::size_t>(file.size) - out.size()));
  }
  return out;
}

struct RangeServer::State {
  mutable std::mutex mu;
  std::map<std::string, ServedFile> files;
  std::function<Misbehaviour(const RecordedRequest&, std::size_t)> choose;
  std::vector<RecordedRequest> recorded;
  std::vector<std::string> tunnels;
  std::atomic<std::int64_t> bodyBytes{0};
  // Last: it stops, and waits for the connections, before the rest goes.
  std::unique_ptr<ConnectionServer> server;

  bool pause(std::chrono::milliseconds d) const { return server->pause(d); }

  void serveConnection(Link& link) {
    if (SSL_CTX* tls = server->tlsContext()) {
      // A TLS client starts with a handshake record; a proxy client with a
      // plain CONNECT first.
      char first = 0;
      if (!link.waitReadable() || ::recv(link.fd, &first, 1, MSG_PEEK) != 1) return;
      if (first == 0x16) {
        if (!link.startTls(tls)) return;
        return serveRequest(link, {});
      }
    }
    std::string buffer;
    auto head = link.readHead(buffer);
    if (!head) return;
    RecordedRequest request = parseRequestHead(*head);
    if (request.method == "CONNECT") {
      {
        std::lock_guard lock(mu);
        tunnels.push_back(request.target);
      }
      if (!link.sendAll("HTTP/1.1 200 Connection established\r\n\r\n")) return;
      if (SSL_CTX* tls = server->tlsContext(); tls != nullptr && !link.startTls(tls)) return;
      return serveRequest(link, std::move(buffer));
    }
    answer(link, std::move(request));
  }

  void serveRequest(Link& link, std::string buffer) {
    auto head = link.readHead(buffer);
    if (head) answer(link, parseRequestHead(*head));
  }

  void answer(Link& link, RecordedRequest request) {
    Misbehaviour how;
    std::optional<ServedFile> file;
    {
      std::lock_guard lock(mu);
      const std::size_t index = recorded.size();
      recorded.push_back(request);
      if (choose) how = choose(request, index);
      if (auto it = files.find(request.path); it != files.end()) file = it->second;
    }
    std::string head;
    const auto statusLine = [&](int status) { head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n"; };
    if (how.status != 0 || !file) {
      statusLine(how.status != 0 ? how.status : 404);
      if (!how.location.empty()) head += "Location: " + how.location + "\r\n";
      head += "Content-Length: 0\r\nConnection: close\r\n\r\n";
      link.sendAll(head);
      return;
    }
    std::int64_t from = 0;
    const std::string range = request.header("Range");
    const bool rangeHolds = !request.hasHeader("If-Range") || request.header("If-Range") == file->etag;
    if (!how.ignoreRange && range.starts_with("bytes=") && rangeHolds) {
      from = std::stoll(range.substr(6));
      if (from >= file->size) {
        statusLine(416);
        head += "Content-Range: bytes */" + std::to_string(file->size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        link.sendAll(head);
        return;
      }
      statusLine(206);
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(file->size - 1) + "/" +
              std::to_string(file->size) + "\r\n";
    } else {
      statusLine(200);
    }
    if (!file->etag.empty()) head += "ETag: " + file->etag + "\r\n";
    if (!how.contentEncoding.empty()) head += "Content-Encoding: " + how.contentEncoding + "\r\n";
    if (how.announceLength) head += "Content-Length: " + std::to_string(file->size - from) + "\r\n";
    head += "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n";
    if (!link.sendAll(head)) return;
    sendBody(link, *file, from, how);
  }

  void sendBody(Link& link, const ServedFile& file, std::int64_t from, const Misbehaviour& how) {
    const std::string& block = *file.block;
    const std::int64_t length = file.size - from;
    std::int64_t sent = 0;
    const auto pace = std::chrono::milliseconds(50);
    const std::int64_t paced = how.bytesPerSecond > 0 ? std::max<std::int64_t>(1, how.bytesPerSecond / 20) : 0;
    while (sent < length && !server->stopping()) {
      std::int64_t limit = length - sent;
      if (how.cutAfter) limit = std::min(limit, *how.cutAfter - sent);
      if (how.stallAfter) limit = std::min(limit, *how.stallAfter - sent);
      if (limit <= 0) break;
      const std::size_t at = static_cast<std::size_t>((from + sent) % static_cast<std::int64_t>(block.size()));
      std::size_t n = std::min<std::size_t>(block.size() - at, static_cast<std::size_t>(limit));
      if (paced > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(paced));
      if (!link.sendAll(std::string_view(block).substr(at, n))) return;
      sent += static_cast<std::int64_t>(n);
      bodyBytes += static_cast<std::int64_t>(n);
      if (paced > 0 && !pause(pace)) return;
    }
    if (how.stallAfter && sent >= *how.stallAfter && sent < length) link.drainUntilClosed();
  }
};

RangeServer::RangeServer() : RangeServer(Options{}) {}

RangeServer::RangeServer(Options options) : state_(std::make_shared<State>()) {
  state_->server = std::make_unique<ConnectionServer>(
      "range server", options.tls, [state = state_.get()](Link& link) { state->serveConnection(link); },
      options.serverName);
}

RangeServer::~RangeServer() = default;

int RangeServer::port() const { return state_->server->port(); }
std::string RangeServer::baseURL() const { return state_->server->baseURL(); }
std::filesystem::path RangeServer::caFile() const { return state_->server->caFile(); }

void RangeServer::serve(std::string path, ServedFile file) {
  std::lock_guard lock(state_->mu);
  state_->files[std::move(path)] = std::move(file);
}

void RangeServer::setMisbehaviour(std::function<Misbehaviour(const RecordedRequest&, std::size_t)> choose) {
  std::lock_guard lock(state_->mu);
  state_->choose = std::move(choose);
}

std::vector<RecordedRequest> RangeServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

std::vector<std::string> RangeServer::tunnels() const {
  std::lock_guard lock(state_->mu);
  return state_->tunnels;
}

std::int64_t RangeServer::bodyBytesSent() const { return state_->bodyBytes.load(); }

}  // namespace orvane::testing

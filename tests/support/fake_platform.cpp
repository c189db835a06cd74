#include "support/fake_platform.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "support/connection_server.h"

namespace orvane::testing {
namespace {

std::string_view withoutWeakPrefix(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// Whether an If-None-Match list names `etag`.
bool matchesTag(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "*" || withoutWeakPrefix(item) == withoutWeakPrefix(etag)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

PlatformReply jsonReply(int status, std::string body) {
  PlatformReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

PlatformReply errorReply(int status, std::string_view code, std::string_view message) {
  const nlohmann::json body{{"error", {{"code", code}, {"message", message}}}};
  return jsonReply(status, body.dump());
}

struct FakePlatform::State {
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> recorded;
  // Last: it stops, and waits for the connections, before the rest goes.
  std::unique_ptr<ConnectionServer> server;

  PlatformReply choose(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      recorded.push_back(request);
      if (const auto found = routes.find({request.method, request.path}); found != routes.end()) {
        handler = found->second;
      }
    }
    if (!handler) return errorReply(404, "not_found", "no such route: " + request.method + " " + request.path);
    return handler(request);
  }

  void serveConnection(Link& link) {
    if (SSL_CTX* tls = server->tlsContext(); tls != nullptr && !link.startTls(tls)) return;
    std::string buffer;
    for (;;) {
      auto head = link.readHead(buffer);
      if (!head) return;
      RecordedRequest request = parseRequestHead(*head);
      const std::string length = request.header("Content-Length");
      const std::size_t size = length.empty() ? 0 : std::stoul(length);
      char chunk[16384];
      while (buffer.size() < size) {
        const long n = link.receive(chunk, sizeof chunk);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = buffer.substr(0, size);
      buffer.erase(0, size);

      const PlatformReply reply = choose(request);
      if (reply.hangUp) return;
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      const bool bodyless = reply.status == 204 || reply.status == 304;
      if (!bodyless) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      out += "\r\n";
      if (!bodyless && request.method != "HEAD") out += reply.body;
      if (!link.sendAll(out)) return;
      if (request.header("Connection") == "close") return;
    }
  }
};

FakePlatform::FakePlatform() : FakePlatform(Options{}) {}

FakePlatform::FakePlatform(Options options) : state_(std::make_shared<State>()) {
  state_->server = std::make_unique<ConnectionServer>(
      "fake platform", options.tls, [state = state_.get()](Link& link) { state->serveConnection(link); });
}

FakePlatform::~FakePlatform() = default;

int FakePlatform::port() const { return state_->server->port(); }
std::string FakePlatform::baseURL() const { return state_->server->baseURL(); }
std::filesystem::path FakePlatform::caFile() const { return state_->server->caFile(); }

void FakePlatform::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakePlatform::publish(std::string path, std::string body, std::string etag) {
  route("GET", std::move(path), [body = std::move(body), etag = std::move(etag)](const RecordedRequest& request) {
    PlatformReply reply = jsonReply(200, body);
    if (!etag.empty()) {
      reply.headers.emplace_back("ETag", etag);
      if (matchesTag(request.header("If-None-Match"), etag)) {
        reply.status = 304;
        reply.body.clear();
      }
    }
    return reply;
  });
}

std::vector<RecordedRequest> FakePlatform::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

std::vector<RecordedRequest> FakePlatform::requestsTo(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

void FakePlatform::clearRequests() {
  std::lock_guard lock(state_->mu);
  state_->recorded.clear();
}

}  // namespace orvane::testing

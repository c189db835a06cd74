#pragma once
// A platform service on a loopback port for tests: a route table of
// handlers by method and path, documents published with an entity tag (a
// matching If-None-Match gets 304), the platform's JSON error bodies, and
// every request recorded. Plain HTTP on 127.0.0.1, or HTTPS for "localhost"
// with a certificate authority made when it starts. Connections are kept
// alive, as the platform client's pool expects.
//
//   testing::FakePlatform platform;
//   platform.route("GET", "/v1/agents/catalog", [](const RecordedRequest&) {
//     return testing::jsonReply(200, R"({"agents":[...]})");
//   });
//   platform.publish("/v1/agents/codex/runtime-config", configJson, "\"r1\"");

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_provider.h"

namespace orvane::testing {

struct PlatformReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  std::string body;
  // Closes the connection instead of answering.
  bool hangUp = false;
};

PlatformReply jsonReply(int status, std::string body);
// {"error":{"code":...,"message":...}} with the status.
PlatformReply errorReply(int status, std::string_view code, std::string_view message);

class FakePlatform {
 public:
  struct Options {
    bool tls = false;
  };
  using Handler = std::function<PlatformReply(const RecordedRequest&)>;

  FakePlatform();
  explicit FakePlatform(Options options);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" or "https://localhost:<port>"
  std::string baseURL() const;
  // The authority that signed the HTTPS certificate (PEM); empty for HTTP.
  std::filesystem::path caFile() const;

  // Answers `method` on `path` (the escaped path; the query is the
  // handler's to read). A later route for the same pair replaces it.
  // Unrouted requests get 404 with the error code "not_found".
  void route(std::string method, std::string path, Handler handler);
  // A GET on `path` answers `body` with the ETag `etag` (none when empty),
  // or 304 when If-None-Match names that tag, weak or strong.
  void publish(std::string path, std::string body, std::string etag);

  std::vector<RecordedRequest> requests() const;
  // The recorded requests whose path is `path`.
  std::vector<RecordedRequest> requestsTo(std::string_view path) const;
  void clearRequests();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::testing

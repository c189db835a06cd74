#pragma once
// Helpers for talking to a running router from tests.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "agent/apiproxy/config.h"
#include "agent/net/http_client.h"
#include "agent/apiproxy/router.h"
#include "common/context.h"
#include "common/structured_log.h"

namespace orvane::apiproxy::testing {

struct Reply {
  int status = 0;
  net::Headers headers;
  std::string body;
  std::string error;  // transport failure, empty when an answer came whole
};

inline net::HttpClient& testClient() {
  static net::HttpClient client;
  return client;
}

inline Reply call(const std::string& url, const std::string& method = "POST", const std::string& body = "",
                  const std::map<std::string, std::string>& headers = {}) {
  net::ClientRequest request;
  request.method = method;
  request.url = url;
  request.body = body;
  request.acceptGzip = false;
  request.timeout = std::chrono::seconds(20);
  for (const auto& [name, value] : headers) request.headers.add(name, value);
  Reply reply;
  auto answer = testClient().send(request);
  if (!answer) {
    reply.error = answer.error().message();
    return reply;
  }
  reply.status = (*answer)->status();
  reply.headers = (*answer)->headers();
  for (;;) {
    auto more = (*answer)->read(reply.body);
    if (!more) {
      reply.error = more.error().message();
      break;
    }
    if (!*more) break;
  }
  return reply;
}

// A clock the test moves.
struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> offsetMs = std::make_shared<std::atomic<std::int64_t>>(0);
  SteadyTime base = std::chrono::steady_clock::now();

  ClockFn fn() const {
    return [offset = offsetMs, base = base] { return base + std::chrono::milliseconds(offset->load()); };
  }
  void advance(std::chrono::milliseconds d) const { *offsetMs += d.count(); }
};

inline Provider makeProvider(std::string id, std::string baseURL, std::string key = "") {
  Provider p;
  p.id = id;
  p.name = "group-" + id;
  p.baseUrl = std::move(baseURL);
  p.apiKey = key.empty() ? "key-" + id : key;
  p.model = "m";
  p.enabled = true;
  return p;
}

// A started router with a fake clock.
struct RunningRouter {
  FakeClock clock;
  std::unique_ptr<Runtime> runtime;
  std::string address;

  explicit RunningRouter(Config config, std::string agentKey = "") {
    if (config.listenAddress.empty()) config.listenAddress = "127.0.0.1:0";
    auto made = Runtime::create(log::StructuredLogger::discard(), std::move(config),
                             RuntimeOptions{clock.fn(), std::move(agentKey)});
    if (!made) {
      ADD_FAILURE() << made.error().message();
      return;
    }
    runtime = std::move(*made);
    auto started = runtime->start(Context::background());
    if (!started) {
      ADD_FAILURE() << started.error().message();
      return;
    }
    address = *started;
  }
  ~RunningRouter() {
    if (runtime) (void)runtime->close(Context::withTimeout(Context::background(), std::chrono::seconds(3)));
  }
  std::string url(const std::string& path) const { return address + path; }
};

}  // namespace orvane::apiproxy::testing

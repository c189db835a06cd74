// The check-api mode: does an API address answer an HTTP request, with which
// status, and how fast.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "agent/apiproxy/config.h"
#include "agent/net/http_client.h"
#include "agent/net/url.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

constexpr std::size_t kMaxCheckRequest = 1 << 20;
constexpr std::size_t kBodyPeek = 4096;

struct CheckRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::int64_t timeoutMs = 0;
  std::string proxyUrl;
};

constexpr auto kCheckRequestRecord = json::record<CheckRequest>(
    "main.apiCheckRequest",
    json::field("url", &CheckRequest::url),
    json::field("method", &CheckRequest::method),
    // Null header values are left out.
    json::field("headers", &CheckRequest::headers, {.null = json::Null::dropped}),
    json::field("body", &CheckRequest::body),
    json::field("timeoutMs", &CheckRequest::timeoutMs),
    json::field("proxyUrl", &CheckRequest::proxyUrl));

struct CheckResult {
  std::string errorType;
  std::string host;
  std::int64_t latencyMs = 0;
  std::int64_t status = 0;
};

constexpr auto kCheckResultRecord = json::record<CheckResult>(
    "main.apiCheckResult",
    json::field("errorType", &CheckResult::errorType, json::omitEmpty),
    json::field("host", &CheckResult::host),
    json::field("latencyMs", &CheckResult::latencyMs),
    json::field("status", &CheckResult::status));

bool validMethod(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string hostname(const net::ParsedURL& url) {
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
    return url.host.substr(1, url.host.size() - 2);
  }
  return url.host;
}

}  // namespace

int runCheckApiMode(const std::vector<std::string>& args) {
  FlagSet flags("check-api");
  flags.parseOrExit(args);

  auto value = json::readFirst(platform::kStdinFd, kMaxCheckRequest);
  if (!value) fail("decode API check: %v", value.error());
  auto check = json::read(kCheckRequestRecord, *value);
  if (!check) fail("decode API check: %v", check.error());

  const auto url = net::parseURL(unicode::trimSpace(check->url));
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) fail("invalid API check URL");
  std::string method(unicode::trimSpace(check->method));
  if (method.empty()) method = "GET";
  if (!validMethod(method)) fail("create API check request: %v", sprintf("net/http: invalid method %q", method));

  net::ClientRequest request;
  request.method = method;
  request.url = net::formatURL(*url);
  for (const auto& [name, headerValue] : check->headers) {
    if (!name.empty()) request.headers.set(name, headerValue);
  }
  request.body = check->body;
  request.followRedirects = true;
  // The address to check is the user's: it may be plain http.
  request.userChosenAddress = true;
  request.acceptGzip = !request.headers.has("Accept-Encoding");
  request.timeout = check->timeoutMs > 0 ? std::chrono::milliseconds(check->timeoutMs) : std::chrono::milliseconds(8000);
  if (const auto proxy = unicode::trimSpace(check->proxyUrl); !proxy.empty()) {
    const auto parsed = net::parseURL(proxy);
    if (!parsed || parsed->scheme != "http" || parsed->host.empty()) fail("invalid API check proxy");
    request.proxy = std::string(proxy);
  }

  net::HttpClient client;
  const auto started = std::chrono::steady_clock::now();
  auto answer = client.send(request);
  int status = 0;
  std::string errorType;
  if (answer) {
    std::string body;
    while (body.size() < kBodyPeek) {
      auto more = (*answer)->read(body);
      if (!more || !*more) break;
    }
    status = (*answer)->status();
  } else {
    const bool timedOut = answer.error().is(errDeadlineExceeded()) ||
                          lower(answer.error().message()).find("timeout") != std::string::npos;
    errorType = timedOut ? "timeout" : "network_error";
  }
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  const json::Value result = json::write(
      kCheckResultRecord, CheckResult{errorType, hostname(*url), static_cast<std::int64_t>(latency.count()), status});
  const std::string line = json::marshal(result) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace orvane::cli

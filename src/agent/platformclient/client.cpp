#include "agent/platformclient/client.h"

#include "agent/net/transport_policy.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/environment.h"

namespace orvane::platformclient {
namespace {

constexpr std::size_t kCompactBodyBytes = 2000;

const Error& errInvalidURL() {
  static const Error e("platform API URL is invalid");
  return e;
}
const Error& errNotHTTPS() {
  static const Error e("platform API URL must use HTTPS");
  return e;
}

std::string withoutTrailingSlashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

std::string origin(const net::ParsedURL& url) {
  return url.scheme + "://" + url.host + (url.port.empty() ? "" : ":" + url.port);
}

struct ErrorBody {
  std::string code;
  std::string message;
};

// The platform's {"error":{"code":...,"message":...}}, when the body is one.
std::optional<ErrorBody> decodeErrorBody(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* error = json::member(*value, "error");
  if (error == nullptr || error->is_null()) return ErrorBody{};
  if (!error->is_object()) return std::nullopt;
  auto code = json::stringMember(*error, "code");
  auto message = json::stringMember(*error, "message");
  if (!code || !message) return std::nullopt;
  return ErrorBody{code->value_or(""), message->value_or("")};
}

// Reads the answer, cut at the platform's size limit.
Result<std::string> readCapped(net::ClientResponse& response) {
  std::string body;
  for (;;) {
    auto more = response.read(body);
    if (!more) return fail(more.error());
    if (body.size() >= kMaxResponseBytes) {
      body.resize(kMaxResponseBytes);
      return body;
    }
    if (!*more) return body;
  }
}

}  // namespace

std::string APIError::text() const {
  std::string text = code.empty() ? sprintf("platform API returned HTTP %d", statusCode)
                                  : sprintf("platform API %s: %s (HTTP %d)", code, message, statusCode);
  if (!unicode::trimSpace(body).empty()) text = sprintf("%s (response: %s)", text, body);
  return text;
}

Error apiError(APIError detail) {
  std::string text = detail.text();
  return Error::withDetail(std::move(text), std::move(detail));
}

const Error& errNotModified() {
  static const Error e("runtime library not modified");
  return e;
}

std::string compactResponseBody(std::string_view body) {
  std::string text(unicode::trimSpace(body));
  if (text.size() > kCompactBodyBytes) {
    text.resize(kCompactBodyBytes);
    text += "...";
  }
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

Client::Client(net::ParsedURL base, net::ClientOptions options)
    : base_(std::move(base)), http_(std::make_unique<net::HttpClient>(std::move(options))) {}

Result<std::unique_ptr<Client>> Client::create(std::string_view baseUrl) {
  // The system's trust store, or the file SSL_CERT_FILE names, as OpenSSL
  // and Go programs read it.
  return create(baseUrl, net::ClientOptions{.caBundle = platform::environmentVariable("SSL_CERT_FILE").value_or("")});
}

Result<std::unique_ptr<Client>> Client::create(std::string_view baseUrl, net::ClientOptions options) {
  const std::string_view text = unicode::trimSpace(baseUrl);
  auto parsed = net::parseURL(text);
  const auto hash = text.find('#');
  const bool fragment = hash != std::string_view::npos && hash + 1 < text.size();
  if (!parsed || parsed->host.empty() || parsed->hasUser || !parsed->rawQuery.empty() || fragment) {
    return fail(errInvalidURL());
  }
  if (parsed->scheme != "https" && !(parsed->scheme == "http" && net::isLoopbackHost(*parsed))) {
    return fail(errNotHTTPS());
  }
  parsed->path = withoutTrailingSlashes(parsed->path);
  parsed->rawPath = withoutTrailingSlashes(parsed->rawPath);
  return std::unique_ptr<Client>(new Client(std::move(*parsed), std::move(options)));
}

void Client::setBearerToken(std::string_view token) { bearer_ = std::string(unicode::trimSpace(token)); }

void Client::setLogger(log::StructuredLogger logger) { log_ = std::move(logger); }

std::string Client::baseUrl() const { return origin(base_) + base_.rawPath; }

Result<json::Value> Client::doJSONResponse(const Context& ctx, const PlatformRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  std::string payload;
  if (request.body) {
    auto encoded = json::marshalChecked(*request.body);
    if (!encoded) return fail(encoded.error());
    payload = std::move(*encoded);
  }

  const auto question = request.path.find('?');
  const std::string path = base_.rawPath + request.path.substr(0, question);
  net::ClientRequest out;
  out.method = request.method;
  out.url = origin(base_) + path;
  if (question != std::string::npos) out.url += request.path.substr(question);
  out.ctx = ctx;
  out.timeout = kRequestTimeout;
  out.followRedirects = true;
  // The network layer lets plain http reach a loopback host; a platform
  // reached over https stays on https.
  const bool secure = base_.scheme == "https";
  out.checkRedirect = [secure](const net::ParsedURL& next, int) -> Status {
    if (secure && next.scheme != "https") return fail("refusing a redirect from https to " + next.scheme);
    return {};
  };
  if (request.body) out.body = payload;

  out.headers.set("Accept", "application/json");
  if (request.body) out.headers.set("Content-Type", "application/json");
  if (!request.bearer.empty()) out.headers.set("Authorization", "Bearer " + request.bearer);
  for (const auto& [name, value] : request.headers) {
    if (unicode::trimSpace(name).empty() || value.empty()) continue;
    out.headers.set(net::canonicalHeaderKey(name), value);
  }

  const std::string host = net::hostName(base_);
  const auto elapsedMs = [&] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  if (log_) log_->debug("platform request started", {{"method", out.method}, {"host", host}, {"path", path}});

  auto response = http_->send(out);
  if (!response) {
    if (log_) {
      log_->warn("platform request failed", {{"method", out.method},
                                              {"host", host},
                                              {"path", path},
                                              {"durationMs", elapsedMs()},
                                              {"error", response.error()}});
    }
    return fail(response.error());
  }
  net::ClientResponse& answer = **response;
  const int status = answer.status();
  if (request.headerSink != nullptr) {
    *request.headerSink = answer.headers();
    if (status == 304) return fail(errNotModified());
  }
  if (log_) {
    log_->debug("platform request completed", {{"method", out.method},
                                               {"host", host},
                                               {"path", path},
                                               {"status", static_cast<std::int64_t>(status)},
                                               {"durationMs", elapsedMs()}});
  }
  auto body = readCapped(answer);
  if (!body) return fail(body.error());

  if (status >= 200 && status <= 299) {
    if (status == 204 || unicode::trimSpace(*body).empty()) return json::Value();
    auto decoded = json::parse(*body);
    if (!decoded) return fail(errorf("decode platform API response: %w", decoded.error()));
    return std::move(*decoded);
  }
  const auto error = decodeErrorBody(*body);
  if (!error || (error->code.empty() && error->message.empty())) {
    return fail(apiError({status, "invalid_response", "platform API returned a non-JSON error response",
                          compactResponseBody(*body)}));
  }
  return fail(apiError({status, error->code, error->message, compactResponseBody(*body)}));
}

}  // namespace orvane::platformclient

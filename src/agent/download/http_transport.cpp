#include "agent/download/http_transport.h"

#include <charconv>

#include "agent/net/http_client.h"
#include "common/unicode.h"

namespace orvane::download {
namespace {

class HttpAnswer : public Answer {
 public:
  explicit HttpAnswer(std::unique_ptr<net::ClientResponse> response) : response_(std::move(response)) {}

  int status() const override { return response_->status(); }

  std::optional<std::string> header(std::string_view name) const override {
    if (!response_->headers().has(name)) return std::nullopt;
    return std::string(response_->headers().get(name));
  }

  std::int64_t contentLength() const override {
    const net::Headers& headers = response_->headers();
    if (headers.has("Transfer-Encoding") || !headers.has("Content-Length")) return -1;
    const std::string_view text = unicode::trimSpace(headers.get("Content-Length"));
    std::int64_t length = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size() || length < 0) return -1;
    return length;
  }

  Result<bool> read(std::string& out) override { return response_->read(out); }

 private:
  std::unique_ptr<net::ClientResponse> response_;
};

class HttpTransport : public Transport {
 public:
  explicit HttpTransport(HttpSettings settings)
      : settings_(std::move(settings)), client_(net::ClientOptions{.caBundle = settings_.caBundle}) {}

  Result<std::unique_ptr<Answer>> get(const Context& ctx, const GetRequest& get) override {
    net::ClientRequest request;
    request.url = get.url;
    for (const auto& [name, value] : get.headers) request.headers.add(name, value);
    request.ctx = ctx;
    request.timeout = std::chrono::milliseconds::zero();  // the download's budget governs
    request.acceptGzip = false;
    request.followRedirects = true;
    request.checkRedirect = settings_.checkRedirect;
    request.proxy = settings_.proxy;
    request.environmentProxy = settings_.environmentProxy;
    request.reuseConnection = settings_.reuseConnections;
    request.connectTimeout = settings_.connectTimeout;
    request.headerTimeout = settings_.headerTimeout;
    auto response = client_.send(request);
    if (!response) return fail(response.error());
    return std::unique_ptr<Answer>(new HttpAnswer(std::move(*response)));
  }

  void closeIdleConnections() override { client_.closeIdleConnections(); }

 private:
  HttpSettings settings_;
  net::HttpClient client_;
};

}  // namespace

std::shared_ptr<Transport> httpTransport(HttpSettings settings) {
  return std::make_shared<HttpTransport>(std::move(settings));
}

}  // namespace orvane::download

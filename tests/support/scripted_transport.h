#pragma once
// A download transport whose answers a test decides: a file served with
// ranges and an entity tag, or any status, headers and body, read in paced
// chunks that can break off or hang. Records every request.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/download/transport.h"
#include "common/unicode.h"

namespace orvane::testing {

struct ScriptedAnswer {
  int status = 200;
  download::HeaderList headers;
  std::string body;
  // The announced length: the body's when unset, -1 for none.
  std::optional<std::int64_t> contentLength;
  std::size_t chunk = 64 << 10;
  std::chrono::milliseconds pause{0};  // before each chunk
  // The read fails once this many bytes went out.
  std::optional<std::size_t> breakAfter;
  // The read blocks until the request ends once this many bytes went out.
  std::optional<std::size_t> hangAfter;
  // get() itself fails with this.
  std::optional<Error> failure;
};

inline std::optional<std::string> headerOf(const download::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (unicode::equalFold(key, name)) return value;
  }
  return std::nullopt;
}

// The answer a plain file server gives: the whole file, or with "Range:
// bytes=N-" (and a matching If-Range) the rest from N.
inline ScriptedAnswer serveFile(const download::GetRequest& request, const std::string& content,
                                const std::string& etag) {
  ScriptedAnswer answer;
  if (!etag.empty()) answer.headers.emplace_back("ETag", etag);
  const auto range = headerOf(request.headers, "Range");
  const auto ifRange = headerOf(request.headers, "If-Range");
  if (range && range->starts_with("bytes=") && (!ifRange || *ifRange == etag)) {
    const std::size_t from = std::stoull(range->substr(6));
    if (from >= content.size()) {
      answer.status = 416;
      answer.body.clear();
      return answer;
    }
    answer.status = 206;
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(content.size() - 1) + "/" +
                                                     std::to_string(content.size()));
    answer.body = content.substr(from);
    return answer;
  }
  answer.body = content;
  return answer;
}

class ScriptedTransport : public download::Transport {
 public:
  using Handler = std::function<ScriptedAnswer(const download::GetRequest&, std::size_t index)>;
  explicit ScriptedTransport(Handler handler) : handler_(std::move(handler)) {}

  Result<std::unique_ptr<download::Answer>> get(const Context& ctx, const download::GetRequest& request) override {
    std::size_t index = 0;
    {
      std::lock_guard lock(mu_);
      index = requests_.size();
      requests_.push_back(request);
    }
    ScriptedAnswer answer = handler_(request, index);
    if (answer.failure) return fail(*answer.failure);
    return std::unique_ptr<download::Answer>(new Reply(ctx, std::move(answer), this));
  }
  void closeIdleConnections() override { ++idleCloses_; }

  std::vector<download::GetRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Body bytes handed out over all requests.
  std::int64_t bytesServed() const { return served_.load(); }
  int idleCloses() const { return idleCloses_.load(); }

 private:
  class Reply : public download::Answer {
   public:
    Reply(Context ctx, ScriptedAnswer answer, ScriptedTransport* owner)
        : ctx_(std::move(ctx)), answer_(std::move(answer)), owner_(owner) {}
    int status() const override { return answer_.status; }
    std::optional<std::string> header(std::string_view name) const override { return headerOf(answer_.headers, name); }
    std::int64_t contentLength() const override {
      return answer_.contentLength.value_or(static_cast<std::int64_t>(answer_.body.size()));
    }
    Result<bool> read(std::string& out) override {
      if (answer_.hangAfter && sent_ >= *answer_.hangAfter) {
        ctx_.wait();
        return fail(*ctx_.err());
      }
      if (answer_.breakAfter && sent_ >= *answer_.breakAfter) return fail("connection reset by peer");
      if (answer_.pause.count() > 0 && ctx_.waitFor(answer_.pause)) return fail(*ctx_.err());
      if (ctx_.done()) return fail(*ctx_.err());
      std::size_t n = std::min(answer_.chunk, answer_.body.size() - sent_);
      if (answer_.breakAfter) n = std::min(n, *answer_.breakAfter - sent_);
      if (answer_.hangAfter) n = std::min(n, *answer_.hangAfter - sent_);
      out.append(answer_.body, sent_, n);
      sent_ += n;
      owner_->served_ += static_cast<std::int64_t>(n);
      const bool cutShort = answer_.breakAfter || answer_.hangAfter;
      return sent_ < answer_.body.size() || cutShort;
    }

   private:
    Context ctx_;
    ScriptedAnswer answer_;
    ScriptedTransport* owner_;
    std::size_t sent_ = 0;
  };

  Handler handler_;
  mutable std::mutex mu_;
  std::vector<download::GetRequest> requests_;
  std::atomic<std::int64_t> served_{0};
  std::atomic<int> idleCloses_{0};
};

}  // namespace orvane::testing

#include "common/structured_log.h"

#include <mutex>

#include "common/json.h"
#include "common/time_format.h"
#include "platform/standard_streams.h"

namespace orvane::log {

struct StructuredLogger::Backend {
  enum class Kind { json, process, handler, discard };
  Kind kind = Kind::discard;
  Sink sink;
  std::shared_ptr<const Handler> handler;
  LoggerOptions options;
  // One record at a time, shared by every logger made with with().
  std::mutex mu;
};

namespace {

json::Value jsonOf(const Value& value) {
  return std::visit(
      [](const auto& v) -> json::Value {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Error>) {
          return v.message();
        } else {
          return v;
        }
      },
      value.get());
}

class LoggerHandler final : public Handler {
 public:
  explicit LoggerHandler(StructuredLogger logger) : logger_(std::move(logger)) {}
  bool enabled(Level level) const override { return logger_.enabled(level); }
  void handle(const Record& record) const override { logger_.write(record.level, record.msg, record.attrs); }
  std::shared_ptr<const Handler> withAttrs(std::vector<Attr> attrs) const override {
    return std::make_shared<LoggerHandler>(logger_.with(std::move(attrs)));
  }

 private:
  StructuredLogger logger_;
};

Clock systemClockIfEmpty(Clock clock) {
  if (clock) return clock;
  return [] { return std::chrono::system_clock::now(); };
}

void appendMember(std::string& out, std::string_view key, const json::Value& value) {
  out += ',';
  out += json::marshal(json::Value(std::string(key)));
  out += ':';
  out += json::marshal(value);
}

}  // namespace

StructuredLogger::StructuredLogger(Sink sink, std::vector<Attr> fixedAttrs, LoggerOptions options)
    : backend_(std::make_shared<Backend>()), fixed_(std::move(fixedAttrs)) {
  backend_->kind = Backend::Kind::json;
  backend_->sink = std::move(sink);
  backend_->options = std::move(options);
  backend_->options.clock = systemClockIfEmpty(std::move(backend_->options.clock));
}

StructuredLogger::StructuredLogger(std::shared_ptr<const Handler> handler, Clock clock)
    : backend_(std::make_shared<Backend>()) {
  backend_->kind = Backend::Kind::handler;
  backend_->handler = std::move(handler);
  backend_->options.clock = systemClockIfEmpty(std::move(clock));
}

StructuredLogger::StructuredLogger(std::shared_ptr<Backend> backend, std::vector<Attr> fixedAttrs)
    : backend_(std::move(backend)), fixed_(std::move(fixedAttrs)) {}

StructuredLogger StructuredLogger::discard() { return StructuredLogger(std::make_shared<Backend>(), {}); }

StructuredLogger StructuredLogger::processLogger() {
  auto backend = std::make_shared<Backend>();
  backend->kind = Backend::Kind::process;
  return StructuredLogger(std::move(backend), {});
}

StructuredLogger StructuredLogger::with(std::vector<Attr> attrs) const {
  if (backend_->kind == Backend::Kind::handler) {
    return StructuredLogger(backend_->handler->withAttrs(std::move(attrs)), backend_->options.clock);
  }
  std::vector<Attr> fixed = fixed_;
  fixed.insert(fixed.end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
  return StructuredLogger(backend_, std::move(fixed));
}

std::shared_ptr<const Handler> StructuredLogger::asHandler() const { return std::make_shared<LoggerHandler>(*this); }

bool StructuredLogger::enabled(Level level) const {
  switch (backend_->kind) {
    case Backend::Kind::handler:
      return backend_->handler->enabled(level);
    case Backend::Kind::json:
      return static_cast<int>(level) >= static_cast<int>(backend_->options.minLevel);
    case Backend::Kind::process:
      return log::enabled(level);
    case Backend::Kind::discard:
      return false;
  }
  return false;
}

void StructuredLogger::write(Level level, std::string_view msg, std::span<const Attr> attrs) const {
  if (!enabled(level)) return;
  if (backend_->kind == Backend::Kind::handler) {
    backend_->handler->handle(Record{backend_->options.clock(), level, msg, attrs});
    return;
  }
  if (backend_->kind == Backend::Kind::process) {
    std::vector<Attr> all = fixed_;
    all.insert(all.end(), attrs.begin(), attrs.end());
    log::write(level, msg, all);
    return;
  }
  std::string record = "{\"time\":";
  record += json::marshal(json::Value(timefmt::formatRFC3339NanoLocal(backend_->options.clock())));
  appendMember(record, "level", json::Value(std::string(levelName(level))));
  appendMember(record, "msg", json::Value(std::string(msg)));
  for (const Attr& attr : fixed_) appendMember(record, attr.key, jsonOf(attr.value));
  for (const Attr& attr : attrs) appendMember(record, attr.key, jsonOf(attr.value));
  record += "}\n";

  const std::lock_guard lock(backend_->mu);
  (void)backend_->sink(record);
}

Sink fdSink(int fd) {
  return [fd](std::string_view record) -> Status {
    if (const int err = platform::writeFully(fd, record); err != 0) return fail(Error::fromErrno("write log record", err));
    return {};
  };
}

}  // namespace orvane::log

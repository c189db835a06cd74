#pragma once
// Structured loggers for the JSON-lines logs (task logs, the session workflow
// log, the job and download modes): each record is one line
//   {"time":"<local RFC 3339>","level":"INFO","msg":"...",<fixed attrs>,<record attrs>}
// handed whole, newline included, to a sink. A logger can also write through
// the process log (text form) or discard everything, so code that takes a
// logger works with either. Or it hands its records to a Handler, which may
// stand in front of another logger (asHandler), as the job diagnostics
// capture does.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process_log.h"

namespace orvane::log {

// Receives one whole record; a failure drops that record.
using Sink = std::function<Status(std::string_view record)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct LoggerOptions {
  Level minLevel = Level::debug;
  Clock clock;  // the system clock when empty
};

// One record as a handler receives it; the logger's own attributes are the
// handler's (withAttrs), these are the call's.
struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view msg;
  std::span<const Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool enabled(Level level) const = 0;
  virtual void handle(const Record& record) const = 0;
  // The handler of a logger derived with `attrs` (StructuredLogger::with).
  virtual std::shared_ptr<const Handler> withAttrs(std::vector<Attr> attrs) const = 0;
};

class StructuredLogger {
 public:
  // JSON records to `sink`, each carrying `fixedAttrs` after "msg".
  explicit StructuredLogger(Sink sink, std::vector<Attr> fixedAttrs = {}, LoggerOptions options = {});

  // Records to `handler`, stamped with `clock` (the system clock when empty).
  explicit StructuredLogger(std::shared_ptr<const Handler> handler, Clock clock = {});

  // Writes nothing.
  static StructuredLogger discard();
  // Text records through the process log (its level applies).
  static StructuredLogger processLogger();

  // A logger on the same output whose records also carry `attrs`, after the
  // fixed attributes this one has.
  StructuredLogger with(std::vector<Attr> attrs) const;

  // This logger as a handler: records handled by it are written through
  // this logger (with its own time stamp and attributes).
  std::shared_ptr<const Handler> asHandler() const;

  bool enabled(Level level) const;
  void write(Level level, std::string_view msg, std::span<const Attr> attrs) const;
  void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { write(Level::debug, msg, attrs); }
  void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { write(Level::info, msg, attrs); }
  void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { write(Level::warn, msg, attrs); }
  void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { write(Level::error, msg, attrs); }

 private:
  struct Backend;
  StructuredLogger(std::shared_ptr<Backend> backend, std::vector<Attr> fixedAttrs);

  std::shared_ptr<Backend> backend_;
  std::vector<Attr> fixed_;
};

// A sink that writes each record to a descriptor (standard output or error).
Sink fdSink(int fd);

}  // namespace orvane::log

#include "common/process_log.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "common/gofmt.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/standard_streams.h"

namespace orvane::log {
namespace {

struct Output {
  std::mutex mu;
  int fd = platform::kStderrFd;
  Writer writer;
};

Output& output() {
  // Never destroyed: threads may still log while the process ends.
  static Output* const out = new Output;
  return *out;
}

std::atomic<int> minimumLevel{static_cast<int>(Level::info)};

// Printable ASCII but '"' (backslash alone needs no quotes).
bool safeAscii(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"'; }

// slog's needsQuoting.
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      if (b == ' ' || b == '=' || !safeAscii(b)) return true;
      s.remove_prefix(1);
      continue;
    }
    const unicode::Rune r = unicode::decode(s);
    if (r.value == 0xFFFD || unicode::isSpace(r.value)) return true;
    // A rune that Go's quoting escapes is not printable.
    const std::string_view rune = s.substr(0, r.size);
    if (quote(rune).size() != rune.size() + 2) return true;
    s.remove_prefix(r.size);
  }
  return false;
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuoting(s)) {
    out += quote(s);
  } else {
    out += s;
  }
}

struct TextOf {
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
  std::string operator()(std::uint64_t v) const { return std::to_string(v); }
  std::string operator()(double v) const { return sprintf("%v", v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const Error& v) const { return v.message(); }
};

}  // namespace

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "INFO";
}

std::string Value::text() const { return std::visit(TextOf{}, value_); }

void appendTextAttrs(std::string& out, std::span<const Attr> attrs) {
  for (const Attr& attr : attrs) {
    out += ' ';
    appendText(out, attr.key);
    out += '=';
    const bool quotable = std::holds_alternative<std::string>(attr.value.get()) ||
                          std::holds_alternative<Error>(attr.value.get());
    if (quotable) {
      appendText(out, attr.value.text());
    } else {
      out += attr.value.text();
    }
  }
}

void setOutput(int fd) {
  Output& out = output();
  const std::lock_guard lock(out.mu);
  out.fd = fd;
  out.writer = nullptr;
}

void setWriter(Writer writer) {
  Output& out = output();
  const std::lock_guard lock(out.mu);
  out.writer = std::move(writer);
}

void setLevel(Level level) { minimumLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

bool enabled(Level level) { return static_cast<int>(level) >= minimumLevel.load(std::memory_order_relaxed); }

void write(Level level, std::string_view msg, std::span<const Attr> attrs) {
  if (!enabled(level)) return;
  std::string record = timefmt::formatLogStamp(std::chrono::system_clock::now());
  record += ' ';
  record += levelName(level);
  record += ' ';
  record += msg;
  appendTextAttrs(record, attrs);
  if (record.back() != '\n') record += '\n';

  Output& out = output();
  const std::lock_guard lock(out.mu);
  if (out.writer) {
    out.writer(record);
  } else {
    (void)platform::writeFully(out.fd, record);
  }
}

}  // namespace orvane::log

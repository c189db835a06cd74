#pragma once
// The process log: text records on standard error, one per line, in the form
// Go's default slog logger writes them:
//   2006/01/02 15:04:05 INFO message key=value key2="value with spaces"
// (local time). Records of different threads never mix: each is one write.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace orvane::log {

enum class Level { debug = -4, info = 0, warn = 4, error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view levelName(Level level);

// An attribute's value: text, number, truth value or error (logged by its
// message).
class Value {
 public:
  using Variant = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Error>;

  Value(const char* v) : value_(std::string(v)) {}
  Value(std::string_view v) : value_(std::string(v)) {}
  Value(std::string v) : value_(std::move(v)) {}
  Value(bool v) : value_(v) {}
  template <std::signed_integral T>
  Value(T v) : value_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : value_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : value_(v) {}
  Value(Error v) : value_(std::move(v)) {}

  const Variant& get() const { return value_; }
  // The value as slog's text handler writes it before quoting.
  std::string text() const;

 private:
  Variant value_;
};

struct Attr {
  std::string key;
  Value value;
};

// Appends " key=value" for each attribute, quoting as slog's text handler
// does (a text that is empty or holds spaces, '=', '"', control or
// non-printing characters is written with Go's strconv.Quote).
void appendTextAttrs(std::string& out, std::span<const Attr> attrs);

// Where records go: the whole record, newline included.
using Writer = std::function<void(std::string_view record)>;

// Records go to this descriptor (standard error by default).
void setOutput(int fd);
// Records go to `writer` instead (tests).
void setWriter(Writer writer);
// Records below `level` are dropped; INFO by default.
void setLevel(Level level);
bool enabled(Level level);

void write(Level level, std::string_view msg, std::span<const Attr> attrs);

inline void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { write(Level::debug, msg, attrs); }
inline void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { write(Level::info, msg, attrs); }
inline void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { write(Level::warn, msg, attrs); }
inline void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { write(Level::error, msg, attrs); }

}  // namespace orvane::log

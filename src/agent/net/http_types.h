#pragma once
// Small HTTP types shared by the router's server, its upstream client and
// the request handler, kept apart from Asio and libcurl.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::net {

struct HeaderField {
  std::string name;
  std::string value;
};

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  const std::vector<HeaderField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  // The first value, empty when absent.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
  // Replaces every value of the name (stored under its canonical form).
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);
  void clear() { fields_.clear(); }

 private:
  std::vector<HeaderField> fields_;
};

bool equalFoldASCII(std::string_view a, std::string_view b);
// "content-type" -> "Content-Type", as Go's CanonicalMIMEHeaderKey (names
// with bytes outside the token set stay as they are).
std::string canonicalHeaderKey(std::string_view name);

// Percent-escaping as Go's url package does it.
std::string pathEscape(std::string_view text);   // url.PathEscape
std::string queryEscape(std::string_view text);  // url.QueryEscape
// url.PathUnescape; false when an escape is malformed.
bool pathUnescape(std::string_view text, std::string& out);
bool queryUnescape(std::string_view text, std::string& out);

// An incoming request as the handler sees it.
class ServerRequest {
 public:
  virtual ~ServerRequest() = default;
  virtual const std::string& method() const = 0;
  // The escaped path and the raw query of the request target.
  virtual const std::string& rawPath() const = 0;
  virtual const std::string& rawQuery() const = 0;
  virtual const Headers& headers() const = 0;

  // The request target exactly as the request line gave it: a path, an
  // absolute URL (a proxy request) or an authority (CONNECT).
  virtual const std::string& target() const = 0;

  enum class BodyStatus { ok, tooLarge, failed };
  // Reads the whole body into `out`, refusing one longer than `limit`.
  virtual BodyStatus readBody(std::size_t limit, std::string& out) = 0;
  // Appends the next piece of the body to `out` as it arrives: true while
  // more may follow, false once the body is complete.
  virtual BodyStatus readBodySome(std::string& out, bool& more) = 0;

  // The client's connection handed over whole (a CONNECT tunnel): the server
  // writes no answer, leaves it out of its shutdown, and closes the
  // descriptor only after the handler returns. `buffered` holds what the
  // client sent behind the request head. Nothing once taken.
  struct TakenConnection {
    int fd = -1;
    std::string buffered;
  };
  virtual std::optional<TakenConnection> takeOver() = 0;
  // The client's socket, for watching whether the client went away.
  virtual int clientFd() const = 0;
  // True once the client is known to have gone away.
  virtual bool clientGone() = 0;
};

// What the handler answers through. The server frames the body itself:
// a body finished before anything was flushed gets a Content-Length, any
// other is sent chunked.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  virtual void writeHeader(int status) = 0;
  // False once the client cannot be written to.
  virtual bool write(std::string_view data) = 0;
  virtual bool flush() = 0;
  // Ends the exchange without a proper end of body, so the client sees the
  // answer as cut short (and the connection is closed).
  virtual void abort() = 0;
};

}  // namespace orvane::net

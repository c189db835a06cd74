#pragma once
// What a download needs of HTTP: one GET at a time, the answer's status and
// headers, and its body read piece by piece. The network layer provides the
// real one; tests script their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace orvane::download {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct GetRequest {
  std::string url;
  HeaderList headers;  // sent as given, in order
};

class Answer {
 public:
  virtual ~Answer() = default;
  virtual int status() const = 0;
  // The first value of the header (any letter case); none when absent.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The announced body length, -1 when the answer announces none.
  virtual std::int64_t contentLength() const = 0;
  // Appends the next piece of the body to `out` as soon as one arrives:
  // true while more may follow, false at its end. Fails when the exchange
  // breaks or the request's context ends.
  virtual Result<bool> read(std::string& out) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns once the answer's headers are in. The
  // context ends the exchange at any point, the body's reading included.
  virtual Result<std::unique_ptr<Answer>> get(const Context& ctx, const GetRequest& request) = 0;
  // Drops connections kept for reuse, before a retry.
  virtual void closeIdleConnections() {}
};

// A redirect the transport refused to follow (not https, credentials in the
// address, too many): retrying would meet the same refusal.
const Error& errInvalidRedirect();

}  // namespace orvane::download

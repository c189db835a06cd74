#pragma once
// What the install proxy carries its requests over: a full-duplex byte
// stream to one target (a tunnel, or a test's direct connection).

#include <cstddef>
#include <span>
#include <string_view>

#include "common/error.h"

namespace orvane::installproxy {

class TunnelConnection {
 public:
  virtual ~TunnelConnection() = default;
  // The count read, errEOF() at the end, or the error.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  virtual Result<std::size_t> write(std::string_view bytes) = 0;
  virtual Status close() = 0;
};

}  // namespace orvane::installproxy

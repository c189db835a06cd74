#pragma once
// One download's settings; a zero or negative value takes the default.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/download/transport.h"
#include "common/structured_log.h"

namespace orvane::download {

inline constexpr std::int64_t kDefaultMaxBytes = std::int64_t{2} << 30;  // 2 GiB
inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::minutes(15);
inline constexpr int kDefaultAttempts = 3;
inline constexpr std::int64_t kDefaultLowSpeedBytes = 128 << 10;  // per second
inline constexpr std::chrono::nanoseconds kDefaultLowSpeedWindow = std::chrono::seconds(20);
inline constexpr std::chrono::nanoseconds kDefaultStallTimeout = std::chrono::seconds(20);

struct Options {
  std::string url;
  std::string destination;
  // Expected SHA-256 as 64 hexadecimal digits (either case); empty: no check.
  std::string sha256;
  std::shared_ptr<Transport> client;
  // Extra request headers, copied into every request.
  HeaderList headers;
  // What identifies the remote file across attempts and runs; the URL when empty.
  std::string identity;
  std::int64_t maxBytes = 0;
  // The budget of the whole download, every attempt and pause included.
  std::chrono::nanoseconds timeout{0};
  int attempts = 0;
  // Minimum average bytes per second over each window.
  std::int64_t lowSpeedBytes = 0;
  std::chrono::nanoseconds lowSpeedWindow{0};
  // Longest time without any byte received.
  std::chrono::nanoseconds stallTimeout{0};
  log::StructuredLogger logger = log::StructuredLogger::discard();
};

}  // namespace orvane::download

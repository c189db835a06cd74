#pragma once
// Identifiers and secrets made from random bytes.

#include <cstddef>
#include <functional>
#include <string>

#include "common/error.h"

namespace orvane::ids {

// Fills a buffer of the given size with random bytes.
using ByteSource = std::function<Result<std::string>(std::size_t)>;

// The system's cryptographic random source.
ByteSource systemByteSource();

// "task-" and 32 lower-case hex digits from 16 random bytes.
Result<std::string> newTaskId();
Result<std::string> newTaskId(const ByteSource& source);
// 24 random bytes as URL-safe base64 without padding: 32 characters.
Result<std::string> newToken();
Result<std::string> newToken(const ByteSource& source);
// 32 lower-case hex digits from 16 random bytes.
Result<std::string> newHexId();
Result<std::string> newHexId(const ByteSource& source);

}  // namespace orvane::ids

#pragma once
// The checkpoint beside a partial download: which remote file the partial
// bytes belong to, so that a later attempt resumes only the same file.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"

namespace orvane::download {

struct Checkpoint {
  std::string identity;  // SHA-256 of the identity text, 64 lower-case hex digits
  std::string etag;      // the answer's strong entity tag, or empty
  std::int64_t total = 0;  // the full size the server announced, -1 when none
};

// A missing or unreadable checkpoint reads as an empty one.
Checkpoint readCheckpoint(const std::filesystem::path& path);
// Written owner-only (0600).
Status writeCheckpoint(const std::filesystem::path& path, const Checkpoint& checkpoint);

}  // namespace orvane::download

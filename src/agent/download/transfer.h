#pragma once
// One attempt of a download (the retries and the files' life are fetch's).

#include <cstdint>
#include <filesystem>
#include <string>

#include "agent/download/checkpoint.h"
#include "agent/download/options.h"
#include "common/context.h"
#include "common/error.h"

namespace orvane::download {

struct DownloadFiles {
  std::filesystem::path partial;
  std::filesystem::path checkpoint;
};

struct AttemptOutcome {
  Status status;
  bool retryable = false;
  // With an expected digest, the SHA-256 (lower-case hex) of the whole
  // partial file after a successful attempt.
  std::string sha256;
};

// Fetches the file, or its rest from `offset` when that is above 0, into the
// partial file, and records the answer's identity in the checkpoint. With an
// expected digest in the options, the file is hashed as it is written (a
// resumed one first over the bytes already on disk), so that checking it
// never reads it back.
// `lowSpeedBytes` of 0 switches the speed check off for this attempt.
AttemptOutcome transfer(const Context& download, const DownloadFiles& files, const Checkpoint& checkpoint,
                        std::int64_t offset, const Options& options, std::int64_t lowSpeedBytes);

// The failure of a transfer cut by the watchdog.
const Error& errStalled();

}  // namespace orvane::download

#include "agent/download/fetch.h"

#include <algorithm>

#include "agent/download/checkpoint.h"
#include "agent/download/transfer.h"
#include "common/crypto.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace orvane::download {
namespace {

namespace fs = std::filesystem;

constexpr auto kRetryPause = std::chrono::milliseconds(250);

void applyDefaults(Options& options) {
  if (options.maxBytes <= 0) options.maxBytes = kDefaultMaxBytes;
  if (options.timeout <= std::chrono::nanoseconds::zero()) options.timeout = kDefaultTimeout;
  if (options.attempts <= 0) options.attempts = kDefaultAttempts;
  if (options.lowSpeedBytes <= 0) options.lowSpeedBytes = kDefaultLowSpeedBytes;
  if (options.lowSpeedWindow <= std::chrono::nanoseconds::zero()) options.lowSpeedWindow = kDefaultLowSpeedWindow;
  if (options.stallTimeout <= std::chrono::nanoseconds::zero()) options.stallTimeout = kDefaultStallTimeout;
}

bool isHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The size of the partial file when it may be resumed, else 0.
std::int64_t resumeOffset(const DownloadFiles& files, const Checkpoint& checkpoint, const std::string& identity,
                          std::int64_t maxBytes) {
  const auto partial = platform::fileStatus(files.partial);
  if (!partial || !partial->regular || partial->size > maxBytes) return 0;
  if (checkpoint.identity != identity || checkpoint.etag.empty() || partial->size >= checkpoint.total) return 0;
  return partial->size;
}

// Checks the finished partial file by the digest taken while it was written,
// and moves it into place.
Status activate(const Options& options, const DownloadFiles& files, const std::string& digest, int attempt) {
  if (!options.sha256.empty()) {
    if (!unicode::equalFold(digest, options.sha256)) {
      platform::removeFile(files.partial);
      platform::removeFile(files.checkpoint);
      return fail("download SHA256 mismatch");
    }
  }
  if (auto moved = platform::renameFile(files.partial, options.destination); !moved) {
    return fail(errorf("activate download: %w", moved.error()));
  }
  platform::removeFile(files.checkpoint);
  options.logger.info("download completed", {{"attempt", attempt}});
  return {};
}

}  // namespace

std::string safeError(const Error& error) {
  if (error.is(errStalled())) return errStalled().message();
  if (error.is(errCanceled()) || error.is(errDeadlineExceeded())) return "cancelled";
  return "transfer failed";
}

Status fetch(const Context& ctx, Options options) {
  if (options.url.empty() || options.destination.empty()) return fail("download URL and destination are required");
  if (!options.client) return fail("download client is required");
  applyDefaults(options);
  const std::string identity = crypto::sha256Hex(options.identity.empty() ? options.url : options.identity);
  if (!options.sha256.empty() && !isHexDigest(options.sha256)) return fail("invalid expected SHA256");

  const fs::path destination(options.destination);
  if (destination.has_parent_path()) {
    if (auto made = platform::ensureDir(destination.parent_path(), 0700); !made) return made;
  }
  auto lock = platform::tryLockFile(options.destination + ".download.lock");
  if (!lock) return fail(errorf("download destination is busy: %w", lock.error()));
  const DownloadFiles files{options.destination + ".download", options.destination + ".download.json"};

  const Context budget = Context::withTimeout(ctx, options.timeout);
  std::optional<Error> last;
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    if (auto ended = budget.err()) return fail(*ended);
    if (attempt > 1 && budget.waitFor((attempt - 1) * kRetryPause)) return fail(*budget.err());

    Checkpoint checkpoint = readCheckpoint(files.checkpoint);
    const std::int64_t offset = resumeOffset(files, checkpoint, identity, options.maxBytes);
    if (offset == 0) {
      platform::removeFile(files.partial);
      platform::removeFile(files.checkpoint);
      checkpoint = Checkpoint{identity, {}, 0};
    }
    options.logger.info("download attempt",
                        {{"attempt", attempt}, {"maxAttempts", options.attempts}, {"resumeBytes", offset}});
    // The last attempt is not cut for its speed, only for a stall.
    const std::int64_t lowSpeed = attempt == options.attempts ? 0 : options.lowSpeedBytes;
    const AttemptOutcome outcome = transfer(budget, files, checkpoint, offset, options, lowSpeed);
    if (outcome.status) return activate(options, files, outcome.sha256, attempt);

    if (auto ended = budget.err()) return fail(*ended);
    if (!outcome.retryable) return outcome.status;
    options.client->closeIdleConnections();
    options.logger.warn("download attempt failed", {{"attempt", attempt},
                                                    {"willRetry", attempt < options.attempts},
                                                    {"error", safeError(outcome.status.error())}});
    last = outcome.status.error();
  }
  return fail(errorf("download failed after %d attempts: %w", options.attempts, *last));
}

}  // namespace orvane::download

#include "agent/download/transfer.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include "agent/download/background_digest.h"
#include "agent/download/content_range.h"
#include "agent/download/watchdog.h"
#include "common/crypto.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/file_handle.h"
#include "platform/files.h"

namespace orvane::download {
namespace {

AttemptOutcome retryable(Error error) { return {fail(std::move(error)), true, {}}; }
AttemptOutcome final(Error error) { return {fail(std::move(error)), false, {}}; }

void removeFiles(const DownloadFiles& files) {
  platform::removeFile(files.partial);
  platform::removeFile(files.checkpoint);
}

// What a request needs to be sent at all: a scheme and a place, and no
// characters a request line cannot carry.
bool wellFormedUrl(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == 0 || scheme == std::string_view::npos || scheme + 3 == url.size()) return false;
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

// Sets a header, replacing given ones of the same name in any letter case.
void setHeader(HeaderList& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return unicode::equalFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

GetRequest buildRequest(const Options& options, const Checkpoint& checkpoint, std::int64_t offset) {
  GetRequest request{options.url, options.headers};
  setHeader(request.headers, "Accept-Encoding", "identity");
  setHeader(request.headers, "Connection", "close");
  if (offset > 0) {
    setHeader(request.headers, "Range", sprintf("bytes=%d-", offset));
    setHeader(request.headers, "If-Range", checkpoint.etag);
  }
  return request;
}

// Whether a partial answer continues exactly the file the partial bytes
// came from.
bool rangeMatches(const Answer& answer, const Checkpoint& checkpoint, std::int64_t offset, const std::string& etag,
                  std::int64_t contentLength, std::int64_t& total) {
  const auto range = parseRange(answer.header("Content-Range").value_or(""));
  if (!range || range->start != offset || range->end != range->total - 1) return false;
  if (contentLength != -1 && contentLength != range->end - range->start + 1) return false;
  if (offset > 0 && (checkpoint.etag.empty() || etag != checkpoint.etag || range->total != checkpoint.total)) {
    return false;
  }
  total = range->total;
  return true;
}

constexpr std::size_t kHashBuffer = 256 << 10;

// Hashes the first `size` bytes of the partial file: the part an earlier
// attempt wrote, which a resumed download continues.
Status hashExisting(const std::filesystem::path& partial, std::int64_t size, BackgroundDigest& digest) {
  auto file = platform::FileHandle::openForReading(partial);
  if (!file) return fail(file.error());
  std::vector<char> buffer(kHashBuffer);
  std::int64_t left = size;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
    auto n = file->read(std::span(buffer.data(), want));
    if (!n) return fail(n.error());
    if (*n == 0) return fail(errUnexpectedEOF());
    digest.update(std::string_view(buffer.data(), *n));
    left -= static_cast<std::int64_t>(*n);
  }
  return {};
}

}  // namespace

const Error& errStalled() {
  static const Error e("download stalled or remained below minimum throughput");
  return e;
}

AttemptOutcome transfer(const Context& download, const DownloadFiles& files, const Checkpoint& checkpoint,
                        std::int64_t offset, const Options& options, std::int64_t lowSpeedBytes) {
  if (!wellFormedUrl(options.url)) return final(Error("invalid download request"));
  const Context request = Context::withCancel(download);
  auto sent = options.client->get(request, buildRequest(options, checkpoint, offset));
  if (!sent) {
    if (sent.error().is(errInvalidRedirect())) return final(errInvalidRedirect());
    return retryable(Error("download connection failed"));
  }
  Answer& answer = **sent;
  const int status = answer.status();

  if (status == 416) {
    removeFiles(files);
    return retryable(Error("saved range no longer available"));
  }
  if (status != 200 && status != 206) {
    const bool transient = status == 408 || status == 429 || status >= 500;
    return {fail(sprintf("download HTTP %d", status)), transient, {}};
  }
  if (const auto encoding = answer.header("Content-Encoding"); encoding && *encoding != "identity") {
    return final(Error("unexpected compressed download"));
  }
  const std::string etag = [&] {
    std::string tag = answer.header("ETag").value_or("");
    return tag.starts_with('"') ? tag : std::string();
  }();
  std::int64_t total = answer.contentLength();
  if (status == 206) {
    if (!rangeMatches(answer, checkpoint, offset, etag, answer.contentLength(), total)) {
      removeFiles(files);
      return retryable(Error("download range or file identity mismatch"));
    }
  } else {
    offset = 0;  // the whole file came
  }
  if (total > options.maxBytes || offset > options.maxBytes) {
    return final(Error("download exceeds configured size limit"));
  }

  using Mode = platform::FileHandle::Mode;
  auto file = platform::FileHandle::openForWriting(files.partial, offset == 0 ? Mode::truncate : Mode::append, 0600);
  if (!file) return final(file.error());
  if (auto stored = writeCheckpoint(files.checkpoint, Checkpoint{checkpoint.identity, etag, total}); !stored) {
    return final(stored.error());
  }
  std::optional<BackgroundDigest> digest;
  if (!options.sha256.empty()) {
    digest.emplace();
    if (offset > 0) {
      if (auto hashed = hashExisting(files.partial, offset, *digest); !hashed) return final(hashed.error());
    }
  }

  std::atomic<std::int64_t> received{0};
  const std::int64_t limit = options.maxBytes - offset + 1;
  std::int64_t copied = 0;
  Status copy;
  {
    Watchdog watchdog({lowSpeedBytes, options.lowSpeedWindow, options.stallTimeout, offset, total}, received,
                      request, options.logger);
    std::string chunk;
    bool more = true;
    while (more && copied < limit) {
      chunk.clear();
      auto next = answer.read(chunk);
      if (!next) {
        copy = fail(next.error());
        break;
      }
      more = *next;
      // Past the limit only the first byte over it counts: enough to know.
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), limit - copied));
      if (auto written = file->write(std::string_view(chunk.data(), n)); !written) {
        copy = written;
        break;
      }
      if (digest) digest->update(std::string_view(chunk.data(), n));
      copied += static_cast<std::int64_t>(n);
      received.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    }
    watchdog.stop();
    if (watchdog.stalled()) return retryable(errStalled());
  }
  if (auto ended = download.err()) return final(*ended);
  if (!copy) return {copy, true, {}};
  const std::int64_t size = offset + copied;
  if (size > options.maxBytes) {
    (void)file->close();
    removeFiles(files);
    return final(Error("download exceeds configured size limit"));
  }
  if (total >= 0 && total != size) return retryable(errUnexpectedEOF());
  if (size == 0) return final(Error("empty download"));
  if (auto synced = file->sync(); !synced) return final(synced.error());
  if (auto closed = file->close(); !closed) return final(closed.error());
  AttemptOutcome done;
  if (digest) done.sha256 = digest->finishHex();
  return done;
}

}  // namespace orvane::download

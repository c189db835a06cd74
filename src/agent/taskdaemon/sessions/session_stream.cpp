// Terminal output to IPC clients: "session_attach" polls the host once;
// "session_stream" relays the session's terminal both ways between one IPC
// connection and the host, holding control while it streams.

#include <system_error>
#include <thread>

#include "agent/taskdaemon/sessions/sessions.h"
#include "common/encoding.h"
#include "common/process_log.h"
#include "common/unicode.h"
#include "platform/fd_io.h"
#include "platform/thread.h"

namespace orvane::taskdaemon {
namespace {

constexpr auto kAttachSnapshotLimit = std::chrono::seconds(2);
constexpr int kAttachAttempts = 3;
constexpr auto kWatchPeriod = std::chrono::milliseconds(250);
constexpr std::size_t kRelayBuffer = 16384;

Status writeTo(int fd, std::string_view data) { return writeAll(fd, data, Context::background(), std::nullopt); }

Status reply(int connection, const Response& response) { return writeTo(connection, encodeLine(response)); }

void refuse(int connection, std::string text) { (void)reply(connection, Response::failure(std::move(text))); }

// Copies the IPC client's bytes to the host's input until either side ends.
void copyInput(int from, int to) {
  char buffer[kRelayBuffer];
  while (true) {
    const auto n = platform::readSome(from, buffer);
    if (!n || *n == 0) return;
    if (!writeTo(to, std::string_view(buffer, *n))) return;
  }
}

// Ends a connection that other threads may be blocked on; the descriptor
// itself is closed by its owner once they have ended.
void endConnection(int fd) { platform::shutdownBoth(fd); }

}  // namespace

Result<PollReply> Sessions::pollSession(std::string_view sessionId, std::uint64_t cursor) {
  auto record = rawSession(sessionId);
  if (!record) return fail(record.error());
  auto polled = sessionHostPoll(cursor, *record);
  if (!polled) return fail(polled.error());
  if (auto bytes = encoding::base64StdDecode(polled->output)) captureNativeSessionID(sessionId, *bytes);
  if (polled->exited) markSessionExited(sessionId);
  return polled;
}

void Sessions::streamSession(std::string_view sessionId, std::string_view attachmentId, std::string_view kind,
                           int connection) {
  auto record = rawSession(sessionId);
  if (!record || record->status != kSessionRunning) return refuse(connection, "session is not running");

  // A request with an attachment streams as the session's controller.
  const std::string attachment(unicode::trimSpace(attachmentId));
  const bool controlled = !attachmentId.empty();
  if (controlled) {
    if (auto acquired = acquireSessionControl(sessionId, attachmentId, kind, std::chrono::milliseconds::zero());
        !acquired) {
      return refuse(connection, acquired.error().message());
    }
  }
  struct Release {
    Sessions* sessions;
    std::string_view sessionId;
    const std::string* attachment;
    ~Release() {
      if (sessions != nullptr) (void)sessions->releaseSessionControl(sessionId, *attachment);
    }
  } const release{controlled ? this : nullptr, sessionId, &attachment};

  std::optional<SessionSnapshot> snapshot;
  std::optional<HostStream> stream;
  for (int attempt = 0; attempt < kAttachAttempts && !stream; ++attempt) {
    auto taken = sessionHostSnapshotWithTimeout(kAttachSnapshotLimit, *record);
    if (!taken) return refuse(connection, "session host is unavailable");
    if (taken->exited) {
      markSessionExited(sessionId);
      return refuse(connection, "session is not running");
    }
    auto opened = sessionHostStream(taken->cursor, *record);
    if (!opened) return refuse(connection, "session host is unavailable");
    // A gap: the host no longer holds output from that cursor.
    if (opened->gap) continue;
    snapshot = std::move(*taken);
    stream = std::move(*opened);
  }
  if (!stream) return refuse(connection, "session output changed too quickly to attach");
  auto input = sessionHostInput(*record);
  if (!input) return refuse(connection, "session input is unavailable");
  if (!reply(connection, Response::success())) return;

  const int output = stream->connection.get();
  const int keys = input->get();
  const Context relayEnded = Context::withCancel(Context::background());
  std::thread copier;
  std::thread watcher;
  try {
    copier = platform::startThread("taskd-input", [connection, output, keys] {
      copyInput(connection, keys);
      endConnection(keys);
      endConnection(output);
    });
    if (controlled) {
      watcher = platform::startThread("taskd-watch", [this, relayEnded, sessionId, &attachment, connection, output,
                                                      keys] {
        while (!relayEnded.waitFor(kWatchPeriod)) {
          if (sessionControlOwned(sessionId, attachment)) continue;
          // Another window took control, or the session stopped.
          endConnection(output);
          endConnection(keys);
          endConnection(connection);
          return;
        }
      });
    }
  } catch (const std::system_error& e) {
    log::error("session stream failed", {{"sessionId", std::string(sessionId)}, {"error", std::string(e.what())}});
  }

  if (copier.joinable()) {
    Status relayed;
    if (!snapshot->bootstrap.empty()) {
      captureNativeSessionID(sessionId, snapshot->bootstrap);
      relayed = writeTo(connection, snapshot->bootstrap);
    }
    if (relayed && !stream->buffered.empty()) {
      captureNativeSessionID(sessionId, stream->buffered);
      relayed = writeTo(connection, stream->buffered);
    }
    char buffer[kRelayBuffer];
    while (relayed) {
      const auto n = platform::readSome(output, buffer);
      if (!n || *n == 0) break;
      const std::string_view chunk(buffer, *n);
      captureNativeSessionID(sessionId, chunk);
      relayed = writeTo(connection, chunk);
    }
  }

  // Wake every thread of the stream, wait for them, and only then let the
  // descriptors close. The IPC connection is closed by the caller; its read
  // side is ended here so that the copier returns.
  relayEnded.cancel();
  endConnection(output);
  endConnection(keys);
  platform::shutdownRead(connection);
  if (copier.joinable()) copier.join();
  if (watcher.joinable()) watcher.join();
}

}  // namespace orvane::taskdaemon

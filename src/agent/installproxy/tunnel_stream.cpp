#include "agent/installproxy/tunnel_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/json.h"
#include "platform/thread.h"

namespace orvane::installproxy {
namespace {

using namespace std::chrono_literals;

constexpr auto kReportSpan = 10s;
constexpr auto kCloseJudgeSpan = 15s;
constexpr std::int64_t kJudgeBytes = 262144;
constexpr double kSlowEdge = 131072;
constexpr std::string_view kPing = R"({"type":"ping"})";

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// "pong", "read-eof", or empty for anything that is no such control message.
std::string controlType(std::string_view text) {
  const auto value = json::parse(text);
  if (!value || !value->is_object()) return {};
  const auto type = value->find("type");
  if (type == value->end() || !type->is_string()) return {};
  return type->get<std::string>();
}

}  // namespace

const Error& errWorkerSilent() {
  static const Error e("the tunnel worker stopped answering heartbeats");
  return e;
}

TunnelStream::TunnelStream(std::unique_ptr<TunnelSocket> socket, const Context& parent, std::string remote,
                           TunnelStreamHooks hooks)
    : socket_(std::move(socket)), ctx_(Context::withCancel(parent)), remote_(std::move(remote)), hooks_(std::move(hooks)) {}

TunnelStream::~TunnelStream() {
  (void)close();
  if (heartbeat_.joinable()) heartbeat_.join();
}

void TunnelStream::startHeartbeat(std::chrono::nanoseconds interval) {
  heartbeat_ = platform::startThread("tunnel-beat", [this, interval] { heartbeat(interval); });
}

Context TunnelStream::deadlineContext(bool forRead) const {
  TimePoint deadline;
  {
    std::shared_lock lock(deadlineMu_);
    deadline = forRead ? readDeadline_ : writeDeadline_;
  }
  if (deadline == TimePoint{}) return Context::withCancel(ctx_);
  return Context::withDeadline(ctx_, deadline);
}

void TunnelStream::reportQualityFailureLocked() {
  if (qualityFailed_) return;
  qualityFailed_ = true;
  if (hooks_.onQualityFailure) hooks_.onQualityFailure();
}

void TunnelStream::accountLocked(std::size_t length) {
  const TimePoint now = hooks_.now();
  if (firstData_ == TimePoint{}) firstData_ = now;
  lastData_ = now;
  receivedBytes_ += static_cast<std::int64_t>(length);
  const auto span = lastData_ - firstData_;
  if (hooks_.onThroughput && now - lastQualityReport_ >= kReportSpan && span >= kReportSpan) {
    hooks_.onThroughput(receivedBytes_, span);
    lastQualityReport_ = lastData_;
  }
  if (!qualityFailed_ && span >= kReportSpan && receivedBytes_ >= kJudgeBytes &&
      static_cast<double>(receivedBytes_) / seconds(span) < kSlowEdge) {
    reportQualityFailureLocked();
  }
}

Result<std::size_t> TunnelStream::read(std::span<char> buffer) {
  std::lock_guard lock(readMu_);
  while (true) {
    if (readOffset_ < readBuffer_.size()) {
      const std::size_t count = std::min(buffer.size(), readBuffer_.size() - readOffset_);
      std::memcpy(buffer.data(), readBuffer_.data() + readOffset_, count);
      readOffset_ += count;
      return count;
    }
    const Context opCtx = deadlineContext(true);
    readWaiting_ = true;
    auto message = socket_->read(opCtx);
    readWaiting_ = false;
    opCtx.cancel();
    if (!message) {
      if (silenced_) {
        reportQualityFailureLocked();
        return fail(errWorkerSilent());
      }
      if (!ctx_.done() && !socket_->isNormalClosure(message.error())) reportQualityFailureLocked();
      return fail(message.error());
    }
    ++messagesHeard_;
    if (message->type == MessageType::text) {
      const std::string type = controlType(message->data);
      if (type == "read-eof") return fail(errEOF());
      if (type == "pong") continue;
      return fail(Error("worker sent an invalid control message"));
    }
    if (!message->data.empty()) accountLocked(message->data.size());
    readBuffer_ = std::move(message->data);
    readOffset_ = 0;
  }
}

Result<std::size_t> TunnelStream::write(std::string_view bytes) {
  std::lock_guard lock(writeMu_);
  const Context opCtx = deadlineContext(false);
  auto sent = socket_->write(opCtx, MessageType::binary, bytes);
  opCtx.cancel();
  if (!sent) return fail(sent.error());
  return bytes.size();
}

Status TunnelStream::close() {
  std::call_once(closeOnce_, [this] {
    ctx_.cancel();
    socket_->drop();
    std::lock_guard lock(readMu_);
    if (firstData_ == TimePoint{}) return;
    const auto span = hooks_.now() - firstData_;
    if (hooks_.onThroughput) hooks_.onThroughput(receivedBytes_, span);
    if (!qualityFailed_ && span >= kCloseJudgeSpan && static_cast<double>(receivedBytes_) / seconds(span) < kSlowEdge) {
      reportQualityFailureLocked();
    }
  });
  return {};
}

void TunnelStream::setDeadline(TimePoint deadline) {
  std::unique_lock lock(deadlineMu_);
  readDeadline_ = deadline;
  writeDeadline_ = deadline;
}

void TunnelStream::setReadDeadline(TimePoint deadline) {
  std::unique_lock lock(deadlineMu_);
  readDeadline_ = deadline;
}

void TunnelStream::setWriteDeadline(TimePoint deadline) {
  std::unique_lock lock(deadlineMu_);
  writeDeadline_ = deadline;
}

void TunnelStream::heartbeat(std::chrono::nanoseconds interval) {
  // A ping counts as unanswered when nothing at all came from the worker
  // before the next one while a read waited; with no read waiting nothing
  // is read, so silence proves nothing.
  int unanswered = 0;
  std::optional<std::uint64_t> heardAtPing;
  while (!ctx_.waitFor(interval)) {
    const std::uint64_t heard = messagesHeard_;
    unanswered = heardAtPing && *heardAtPing == heard && readWaiting_ ? unanswered + 1 : 0;
    if (unanswered >= kUnansweredHeartbeats) {
      silenced_ = true;
      (void)close();
      return;
    }
    heardAtPing = heard;
    Status sent;
    {
      std::lock_guard lock(writeMu_);
      sent = socket_->write(ctx_, MessageType::text, kPing);
    }
    if (!sent) {
      (void)close();
      return;
    }
  }
}

}  // namespace orvane::installproxy

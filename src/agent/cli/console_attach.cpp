#include "agent/cli/console_attach.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "agent/cli/fail.h"
#include "agent/taskdaemon/ipc/protocol.h"
#include "common/context.h"
#include "platform/files.h"
#include "common/gofmt.h"
#include "common/json.h"
#include "platform/signals.h"
#include "common/unicode.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using taskdaemon::Request;

constexpr auto kAttachInfoLimit = 3s;
constexpr auto kResizeLimit = 750ms;
constexpr auto kAfterStreamLimit = 1s;

// A text member of a reply record; empty when absent or not a text.
std::string textMember(const std::optional<json::Value>& record, std::string_view key) {
  if (!record || !record->is_object()) return {};
  const json::Value* value = json::member(*record, key);
  if (value == nullptr || !value->is_string()) return {};
  return value->get<std::string>();
}

bool attachable(const taskdaemon::Response& reply) {
  return reply.session && textMember(reply.session, "status") == "running" &&
         !unicode::trimSpace(textMember(reply.attach, "endpoint")).empty() &&
         !unicode::trimSpace(textMember(reply.attach, "token")).empty();
}

// After the stream: why did it end? No error when the attach ended as it
// should (input closed, interrupt, session over).
Status streamOutcome(const Context& ctx, const std::string& endpoint, const std::string& sessionId,
                     const std::string& attachmentId, const taskdaemon::BridgeResult& bridged) {
  if (bridged.inputEnded || ctx.done()) return {};

  Request status;
  status.action = "session_status";
  status.sessionId = sessionId;
  const auto state = taskdaemon::call(Context::withTimeout(ctx, kAfterStreamLimit), endpoint, std::move(status));
  if (!state.error && state.response.session && textMember(state.response.session, "status") != "running") return {};

  Request heartbeat;
  heartbeat.action = "session_control_heartbeat";
  heartbeat.sessionId = sessionId;
  heartbeat.attachmentId = attachmentId;
  const auto held = taskdaemon::call(Context::withTimeout(ctx, kAfterStreamLimit), endpoint, std::move(heartbeat));
  if (held.error) {
    const std::string& text = held.error->message();
    if (text.find("其他窗口") != std::string::npos || text.find("另一个窗口") != std::string::npos) {
      return fail(Error("会话已在其他窗口打开"));
    }
  }
  if (!bridged.status) return fail(errorf("会话连接已断开：%w", bridged.status.error()));
  return fail(Error("会话连接已断开"));
}

}  // namespace

Result<std::string> defaultDaemonEndpoint() {
  const std::filesystem::path root = platform::dataRoot();
  if (root.empty()) return fail(Error("LOCALAPPDATA is unavailable"));
  // The file is the desktop's; nothing in it may lead elsewhere.
  if (auto text = platform::readFile(root / "Orvane" / "task-daemon" / "endpoint.json")) {
    if (auto record = json::parse(*text); record && record->is_object()) {
      if (textMember(*record, "endpoint") == kFixedDaemonEndpoint) return std::string(kFixedDaemonEndpoint);
    }
  }
  return std::string(kFixedDaemonEndpoint);
}

std::string settleAttachmentKind(std::string_view kind) {
  return kind == "app" || kind == "terminal" ? std::string(kind) : std::string("terminal");
}

std::string attachmentIdentifier(std::string_view kind) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return sprintf("%s-%d-%d", kind, static_cast<std::int64_t>(platform::currentProcessId()), static_cast<std::int64_t>(now.count()));
}

void resizeDaemonSession(std::string_view endpoint, std::string_view sessionId, std::uint16_t cols,
                         std::uint16_t rows) {
  Request request;
  request.action = "session_resize";
  request.sessionId = std::string(sessionId);
  request.cols = cols;
  request.rows = rows;
  (void)taskdaemon::call(Context::withTimeout(Context::background(), kResizeLimit), endpoint, std::move(request));
}

Status runDaemonTerminalAttach(const std::string& endpoint, const std::string& sessionId, std::string_view kind) {
  // First, before any thread starts: the threads inherit the blocked signals.
  const Context ctx = platform::cancelOnSignals(Context::background());

  Request info;
  info.action = "session_attach_info";
  info.sessionId = sessionId;
  const auto answer = taskdaemon::call(Context::withTimeout(ctx, kAttachInfoLimit), endpoint, std::move(info));
  if (answer.error) return fail(errorf("连接会话：%w", *answer.error));
  if (!attachable(answer.response)) {
    if (!answer.response.error.empty()) return fail(Error(sprintf("连接会话：%s", answer.response.error)));
    return fail(Error("连接会话：后台会话没有可用的终端地址"));
  }

  const std::string settled = settleAttachmentKind(kind);
  const std::string attachmentId = attachmentIdentifier(settled);
  platform::TerminalRestore raw = platform::enterTerminalRaw();
  auto watcher = platform::watchTerminalSize(
      [&endpoint, &sessionId](std::uint16_t cols, std::uint16_t rows) {
        resizeDaemonSession(endpoint, sessionId, cols, rows);
      });

  Request stream;
  stream.action = "session_stream";
  stream.sessionId = sessionId;
  stream.taskId = attachmentId;
  stream.attachmentKind = settled;
  const taskdaemon::BridgeResult bridged =
      taskdaemon::bridge(ctx, endpoint, platform::kStdinFd, platform::kStdoutFd, std::move(stream));
  Status outcome = streamOutcome(ctx, endpoint, sessionId, attachmentId, bridged);

  watcher->stop();
  raw.restore();
  // The signals stay with their watcher until the process ends, which the
  // caller does next.
  return outcome;
}

void finishAttach(platform::TerminalRestore& binding, int status, std::string_view message) {
  std::fflush(stdout);
  if (!message.empty()) {
    (void)platform::writeFully(platform::kStderrFd, std::string(message) + "\n");
  }
  binding.restore();
  // Copy workers may still block on standard input: end without unwinding.
  exitWithMessage("", status);
}

}  // namespace orvane::cli

#pragma once
// The client diagnostics: a local log of the desktop's failed operations and
// a queue of the same records that the page uploads and then acknowledges.
// Both are JSON-lines files in the logs folder; every text member is
// redacted line by line and cut to its limit; each file is capped at 5 MiB.
// Nothing is touched while the user has switched diagnostics off.
//
//   clientDiagnostics().recordFailure({.operation = "task-list", ...});

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "desktop/daemonclient/failure_folding.h"

namespace orvane::desktop {

inline constexpr std::string_view kDiagnosticsLogFile = "client-diagnostics.jsonl";
inline constexpr std::string_view kDiagnosticsQueueFile = "client-diagnostics.pending.jsonl";
// A file longer than this is cut down to its newest whole lines, at most
// kDiagnosticsRetainedBytes of them, behind the truncation marker line.
inline constexpr std::uint64_t kDiagnosticsFileCap = 5242880;
inline constexpr std::size_t kDiagnosticsRetainedBytes = 2621440;
// Lines that one read of the queue looks at.
inline constexpr std::size_t kPendingBatchLines = 64;

// Replaces a file's whole content so that a failure leaves the old content.
using ReplaceFile = std::function<Status(const std::filesystem::path&, std::string_view)>;

// A file longer than kDiagnosticsFileCap is replaced by the truncation marker
// line and its newest whole lines (at most kDiagnosticsRetainedBytes); a
// file that cannot be read or replaced stays as it is.
void capDiagnosticsFile(const std::filesystem::path& file, const ReplaceFile& replace);

// One failed operation of the desktop.
struct FailureEvent {
  std::string agentId;
  std::optional<std::string> sessionId;  // the session or task concerned
  std::string operation;                 // lower case, hyphenated
  std::string errorClass;
  std::string errorStage;
  std::string errorMessage;  // the user's summary, in Chinese
  std::optional<std::string> detail;
};

// "native-<millis hex>-<pid hex>-<4 hex digits of the counter's low 16 bits>".
std::string formatTraceId(std::uint64_t unixMillis, std::uint64_t processId, std::uint64_t counter);

// An event member as a record field: a text member split into lines (a
// "\r" before "\n" dropped, no empty last line), each line redacted, joined
// by "\n" and cut to `limit` characters; anything but a text gives "".
std::string diagnosticFieldText(const json::Value* member, std::size_t limit);

// One line of either file (without its "\n"): the eight text members of
// `event` with their limits, the desktop's version, `processId` and
// `timestamp`, keys in ascending order.
std::string encodeDiagnosticRecord(const json::Value& event, std::uint64_t timestamp, std::uint64_t processId);

class ClientDiagnostics {
 public:
  struct Wiring {
    // The user's switch; read anew for every operation.
    std::function<bool()> enabled;
    std::function<Result<std::filesystem::path>()> logDirectory;
    // Milliseconds since 1970 (0 before).
    std::function<std::uint64_t()> unixMillis;
    ReplaceFile replaceFile;
    // Starts the file manager on a folder (the folder its only argument).
    std::function<Status(const std::filesystem::path&)> showFolder;
  };

  // Wiring members left empty take the desktop's own: diagnostics on, the
  // logs folder of the data directory, the system clock, temporary file and
  // rename, `xdg-open`.
  explicit ClientDiagnostics(Wiring wiring);
  ClientDiagnostics(const ClientDiagnostics&) = delete;
  ClientDiagnostics& operator=(const ClientDiagnostics&) = delete;

  // Writes the event with a new trace id into both files; any failure is
  // ignored, so a caller's own handling never depends on the diagnostics.
  // Identical events within a minute of the last record of them are only
  // counted; the next record of them says how many were folded.
  void recordFailure(const FailureEvent& event);

  // Writes one record built from `event` into the files selected. Failures:
  // the logs folder's own text, "无法创建诊断日志目录：{}", "诊断日志编码失败：{}",
  // "无法写入诊断日志：{}" (the queue is then not written), "无法写入待上传诊断日志：{}".
  Status writeRecord(const json::Value& event, bool toQueue, bool toLog);

  // The values of the queue's first 64 lines that parse, in file order; []
  // while diagnostics are off or the queue is missing or not UTF-8.
  Result<json::Value> pending();

  // Drops the queue's first `count` lines (whatever they hold), deleting the
  // file when none remains; works whether diagnostics are on or not. Fails
  // with "无法更新待上传诊断日志：{}", leaving the queue as it was.
  Status acknowledge(std::uint64_t count);

  // Creates the logs folder and shows it ("无法创建诊断日志目录：{}", or the
  // file manager's start failure behind "无法打开日志目录：").
  Status openLogDirectory();

 private:
  std::string nextTraceId();

  Wiring wiring_;
  // Lock order: log, then queue.
  std::mutex logMu_;
  std::mutex queueMu_;
  std::atomic<std::uint64_t> traceCounter_{1};
  FailureFolding folding_;
};

// The desktop's one instance, switched by the user's settings.
ClientDiagnostics& clientDiagnostics();

}  // namespace orvane::desktop

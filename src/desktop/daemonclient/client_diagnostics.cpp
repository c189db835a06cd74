#include "desktop/daemonclient/client_diagnostics.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "common/unicode.h"
#include "desktop/appcontext/app_context.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/secret_redaction.h"
#include "desktop/settings/persistent_settings.h"
#include "platform/capped_log.h"
#include "platform/files.h"
#include "platform/platform_info.h"
#include "platform/process_info.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

struct TextField {
  std::string_view key;
  std::size_t limit;
};

// The event's members that a record keeps, with their limits in characters.
constexpr TextField kTextFields[] = {
    {"agentId", 128},    {"detail", 12000},   {"errorClass", 128}, {"errorMessage", 4000},
    {"errorStage", 128}, {"operation", 64},   {"sessionId", 128},  {"traceId", 128},
};

std::uint64_t systemUnixMillis() {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

Status showWithFileManager(const fs::path& folder) {
  platform::SpawnOptions command = helperCommand(std::string(platform::kOpenerProgram), {folder.string()});
  // A session of its own: the window it opens does not end with the desktop.
  command.newSession = true;
  return spawnReapedProcess(command, "无法打开日志目录");
}

const json::Value* eventMember(const json::Value& event, std::string_view key) {
  if (!event.is_object()) return nullptr;
  const auto found = event.find(std::string(key));
  return found == event.end() ? nullptr : &*found;
}

// Every text read back from a file must be UTF-8 as a whole.
std::optional<std::string> readUtf8(const fs::path& file) {
  auto text = platform::readFile(file);
  if (!text || !unicode::validUtf8(*text)) return std::nullopt;
  return std::move(*text);
}

Status appendLine(const fs::path& file, std::string_view line) {
  auto fd = platform::openForAppend(file);
  if (!fd) return fail(fd.error());
  if (auto written = platform::writeAll(fd->get(), line, file); !written) return fail(written.error());
  return platform::closeFile(std::move(*fd), file);
}

}  // namespace

std::string formatTraceId(std::uint64_t unixMillis, std::uint64_t processId, std::uint64_t counter) {
  return fmt::format("native-{:x}-{:x}-{:04x}", unixMillis, processId, counter & 0xffff);
}

std::string diagnosticFieldText(const json::Value* member, std::size_t limit) {
  if (member == nullptr || !member->is_string()) return {};
  std::string text;
  bool first = true;
  for (const auto line : splitLines(member->get_ref<const std::string&>())) {
    if (!first) text += '\n';
    first = false;
    text += redactSecrets(line);
  }
  return std::string(unicode::firstRunes(unicode::toValidUtf8(text), limit));
}

std::string encodeDiagnosticRecord(const json::Value& event, std::uint64_t timestamp, std::uint64_t processId) {
  // A sorted map: the keys come out in ascending byte order.
  nlohmann::json record;
  for (const auto& field : kTextFields)
    record[std::string(field.key)] = diagnosticFieldText(eventMember(event, field.key), field.limit);
  record["applicationVersion"] = kDesktopVersion;
  record["processId"] = processId;
  record["timestamp"] = timestamp;
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ClientDiagnostics::ClientDiagnostics(Wiring wiring) : wiring_(std::move(wiring)) {
  if (!wiring_.enabled) wiring_.enabled = [] { return true; };
  if (!wiring_.logDirectory) wiring_.logDirectory = diagnosticsLogDirectory;
  if (!wiring_.unixMillis) wiring_.unixMillis = systemUnixMillis;
  if (!wiring_.replaceFile)
    wiring_.replaceFile = [](const fs::path& file, std::string_view data) { return platform::writeFileAtomic(file, data); };
  if (!wiring_.showFolder) wiring_.showFolder = showWithFileManager;
}

std::string ClientDiagnostics::nextTraceId() {
  const std::uint64_t counter = traceCounter_.fetch_add(1);
  return formatTraceId(wiring_.unixMillis(), static_cast<std::uint64_t>(platform::currentProcessId()), counter);
}

void ClientDiagnostics::recordFailure(const FailureEvent& event) {
  // Switched off, nothing is written and nothing counted.
  if (!wiring_.enabled()) return;
  std::string detail = event.detail.value_or("");
  const std::string session = event.sessionId.value_or("");
  std::string identity;
  for (const std::string_view member : {std::string_view(event.agentId), std::string_view(session),
                                        std::string_view(event.operation), std::string_view(event.errorClass),
                                        std::string_view(event.errorStage), std::string_view(event.errorMessage),
                                        std::string_view(detail)}) {
    identity.append(member).push_back('\0');
  }
  const auto folded = folding_.admit(identity, wiring_.unixMillis());
  if (!folded) return;
  // In front, where the detail's cut cannot reach it.
  if (*folded > 0) detail = fmt::format("[{} identical failures folded since the previous record]\n{}", *folded, detail);
  const json::Value record = {
      {"agentId", event.agentId},
      {"sessionId", session},
      {"operation", event.operation},
      {"errorClass", event.errorClass},
      {"errorStage", event.errorStage},
      {"errorMessage", event.errorMessage},
      {"detail", detail},
      {"traceId", nextTraceId()},
  };
  (void)writeRecord(record, true, true);
}

void capDiagnosticsFile(const fs::path& file, const ReplaceFile& replace) {
  const auto status = platform::fileStatus(file);
  if (!status || static_cast<std::uint64_t>(status->size) <= kDiagnosticsFileCap) return;
  const auto content = platform::readFile(file);
  if (!content || content->size() <= kDiagnosticsFileCap) return;
  std::string_view tail = std::string_view(*content).substr(content->size() - kDiagnosticsRetainedBytes);
  // Whole lines only: a line cut at its start would be unreadable, and a cut
  // inside a character would make the whole file invalid UTF-8.
  if (content->at(content->size() - kDiagnosticsRetainedBytes - 1) != '\n') {
    const std::size_t lineEnd = tail.find('\n');
    tail = lineEnd == std::string_view::npos ? std::string_view() : tail.substr(lineEnd + 1);
  }
  std::string capped(platform::kLogTruncatedMarker);
  capped += tail;
  (void)replace(file, capped);
}

Status ClientDiagnostics::writeRecord(const json::Value& event, bool toQueue, bool toLog) {
  if (!wiring_.enabled()) return {};
  const std::lock_guard logLock(logMu_);
  auto folder = wiring_.logDirectory();
  if (!folder) return fail(folder.error());
  if (auto created = platform::ensureDir(*folder); !created)
    return fail("无法创建诊断日志目录：" + created.error().message());
  std::string line;
  try {
    line = encodeDiagnosticRecord(event, wiring_.unixMillis(),
                                  static_cast<std::uint64_t>(platform::currentProcessId()));
  } catch (const std::exception& error) {
    return fail(std::string("诊断日志编码失败：") + error.what());
  }
  line += '\n';
  if (toLog) {
    const fs::path log = *folder / kDiagnosticsLogFile;
    if (auto appended = appendLine(log, line); !appended)
      return fail("无法写入诊断日志：" + appended.error().message());
    capDiagnosticsFile(log, wiring_.replaceFile);
  }
  if (toQueue) {
    const std::lock_guard queueLock(queueMu_);
    const fs::path queue = *folder / kDiagnosticsQueueFile;
    if (auto appended = appendLine(queue, line); !appended)
      return fail("无法写入待上传诊断日志：" + appended.error().message());
    capDiagnosticsFile(queue, wiring_.replaceFile);
  }
  return {};
}

Result<json::Value> ClientDiagnostics::pending() {
  json::Value values = json::Value::array();
  if (!wiring_.enabled()) return values;
  const std::lock_guard queueLock(queueMu_);
  auto folder = wiring_.logDirectory();
  if (!folder) return fail(folder.error());
  const auto text = readUtf8(*folder / kDiagnosticsQueueFile);
  if (!text) return values;
  const auto lines = splitLines(*text);
  for (std::size_t i = 0; i < lines.size() && i < kPendingBatchLines; ++i) {
    auto value = json::Value::parse(lines[i], nullptr, false);
    if (!value.is_discarded()) values.push_back(std::move(value));
  }
  return values;
}

Status ClientDiagnostics::acknowledge(std::uint64_t count) {
  if (count == 0) return {};
  const std::lock_guard queueLock(queueMu_);
  auto folder = wiring_.logDirectory();
  if (!folder) return fail(folder.error());
  const fs::path queue = *folder / kDiagnosticsQueueFile;
  const auto text = readUtf8(queue);
  if (!text) return {};
  const auto lines = splitLines(*text);
  if (count >= lines.size()) {
    platform::removeFile(queue);
    return {};
  }
  std::string rest;
  for (std::size_t i = static_cast<std::size_t>(count); i < lines.size(); ++i) rest.append(lines[i]).append("\n");
  if (auto replaced = wiring_.replaceFile(queue, rest); !replaced)
    return fail("无法更新待上传诊断日志：" + replaced.error().message());
  return {};
}

Status ClientDiagnostics::openLogDirectory() {
  auto folder = wiring_.logDirectory();
  if (!folder) return fail(folder.error());
  if (auto created = platform::ensureDir(*folder); !created)
    return fail("无法创建诊断日志目录：" + created.error().message());
  return wiring_.showFolder(*folder);
}

ClientDiagnostics& clientDiagnostics() {
  static ClientDiagnostics* const instance = [] {
    ClientDiagnostics::Wiring wiring;
    wiring.enabled = [] { return loadSettings(dataDirectory()).enabled; };
    return new ClientDiagnostics(std::move(wiring));
  }();
  return *instance;
}

}  // namespace orvane::desktop
